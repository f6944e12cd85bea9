/**
 * Binding of a slot recipe to the parts of one component. The root
 * computes every slot's class list once (reactively) and hands it down;
 * each part renders its element with the classes of its own slot.
 */
import {
  createContext,
  createMemo,
  mergeProps,
  splitProps,
  useContext,
  type Accessor,
  type Component,
  type JSX,
} from "solid-js";
import { Dynamic } from "solid-js/web";
import { cx } from "../generated/styled-system/css";

/** The generated function of a slot recipe, as far as the binding needs it. */
export interface SlotRecipeFn<Slot extends string, Variants> {
  (props?: Variants): Record<Slot, string>;
  __name__?: string;
  variantKeys: readonly string[];
}

/** Properties every part accepts besides its element's own. */
export interface PartProps {
  class?: string | undefined;
  /** Drops the recipe's classes; only the part's own `class` stays. */
  unstyled?: boolean | undefined;
}

type AnyComponent = Component<any> | keyof JSX.IntrinsicElements;
type PropsOf<C extends AnyComponent> = C extends keyof JSX.IntrinsicElements
  ? JSX.IntrinsicElements[C]
  : C extends Component<infer P>
    ? P
    : never;

interface PartOptions<P> {
  /** The part's public name, used in the error for a part outside its root. */
  name?: string;
  defaultProps?: Partial<P>;
}

type AnyComponentOfProps = Component<Record<string, unknown>> | keyof JSX.IntrinsicElements;

type SlotClasses<Slot extends string> = Accessor<Record<Slot, string>>;

export interface StyleContext<Slot extends string, Variants> {
  /** A root that renders nothing of its own; its parts open lazily and unmount on exit. */
  withRootProvider<C extends AnyComponent>(
    component: C,
    options?: PartOptions<PropsOf<C>>,
  ): Component<PropsOf<C> & Variants>;
  /** A root that also renders its own element with the given slot's classes. */
  withProvider<C extends AnyComponent>(
    component: C,
    slot: Slot,
    options?: PartOptions<PropsOf<C>>,
  ): Component<PropsOf<C> & Variants & PartProps>;
  /** A part that takes the classes of its slot from the nearest root. */
  withContext<C extends AnyComponent>(
    component: C,
    slot: Slot,
    options?: PartOptions<PropsOf<C>>,
  ): Component<PropsOf<C> & PartProps>;
}

function componentName(component: AnyComponent, fallback: string): string {
  if (typeof component === "string") return component;
  return component.name || fallback;
}

/**
 * Binds `recipe` to a component's parts. A part used outside its root
 * throws an error naming the part, its slot and the recipe: that is a
 * programming error, never a user-facing one.
 */
export function createStyleContext<Slot extends string, Variants extends object>(
  recipe: SlotRecipeFn<Slot, Variants>,
): StyleContext<Slot, Variants> {
  const Context = createContext<SlotClasses<Slot>>();
  const variantKeys = recipe.variantKeys as (keyof Variants)[];

  function slotClasses(variants: Partial<Variants>): SlotClasses<Slot> {
    return createMemo(() => recipe({ ...variants } as Variants));
  }

  function styledProps(
    props: PartProps & Record<string, unknown>,
    classes: Accessor<string>,
  ): Record<string, unknown> {
    return mergeProps(props, {
      get class() {
        if (props.unstyled) return props.class;
        return cx(classes(), props.class) || undefined;
      },
    });
  }

  return {
    withRootProvider(component, options) {
      const Root = (props: Record<string, unknown>) => {
        const [variants, rest] = splitProps(props, variantKeys as never[]);
        const classes = slotClasses(variants as Partial<Variants>);
        const merged = mergeProps({ lazyMount: true, unmountOnExit: true }, options?.defaultProps ?? {}, rest);
        return (
          <Context.Provider value={classes}>
            <Dynamic component={component as AnyComponentOfProps} {...merged} />
          </Context.Provider>
        );
      };
      return Root as never;
    },

    withProvider(component, slot, options) {
      const Provider = (props: Record<string, unknown>) => {
        const [variants, rest] = splitProps(props, variantKeys as never[]);
        const classes = slotClasses(variants as Partial<Variants>);
        const merged = mergeProps(options?.defaultProps ?? {}, rest) as PartProps & Record<string, unknown>;
        const [, element] = splitProps(styledProps(merged, () => classes()[slot]), ["unstyled"]);
        return (
          <Context.Provider value={classes}>
            <Dynamic component={component as AnyComponentOfProps} {...element} />
          </Context.Provider>
        );
      };
      return Provider as never;
    },

    withContext(component, slot, options) {
      const name = options?.name ?? componentName(component, slot);
      const Part = (props: Record<string, unknown>) => {
        const classes = useContext(Context);
        if (!classes) {
          throw new Error(`${name} (slot "${slot}" of the ${recipe.__name__ ?? "unnamed"} recipe) is used outside its root.`);
        }
        const merged = mergeProps(options?.defaultProps ?? {}, props) as PartProps & Record<string, unknown>;
        const [, element] = splitProps(styledProps(merged, () => classes()[slot]), ["unstyled"]);
        return <Dynamic component={component as AnyComponentOfProps} {...element} />;
      };
      return Part as never;
    },
  };
}
