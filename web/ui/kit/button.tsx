/**
 * Buttons and their loading state: the spinner, the loader that stands in
 * for a loading button's content, and the plain, icon and close buttons.
 */
import { Show, mergeProps, splitProps, type ComponentProps, type JSX } from "solid-js";
import X from "lucide-solid/icons/x";
import { css, cx } from "../generated/styled-system/css";
import { styled } from "../generated/styled-system/jsx";
import { absoluteCenter, button, spinner } from "../generated/styled-system/recipes";

const StyledSpinner = styled("span", spinner);

export type SpinnerProps = ComponentProps<typeof StyledSpinner>;

/** A turning ring; always hidden from assistive technology. */
export function Spinner(props: SpinnerProps) {
  return <StyledSpinner {...props} aria-hidden="true" />;
}

export type SpinnerPlacement = "start" | "end";

export interface LoaderProps {
  spinner?: JSX.Element;
  spinnerPlacement?: SpinnerPlacement;
  text?: JSX.Element;
  visible?: boolean;
  children?: JSX.Element;
}

const contents = css({ display: "contents" });
const keptInPlace = css({ display: "contents", visibility: "hidden" });
const centredOver = cx(absoluteCenter(), css({ display: "inline-flex" }));

/** The spinner a loading button shows next to its loading text by default. */
function InheritedSpinner() {
  return <Spinner size="inherit" class={css({ borderWidth: "0.125em", color: "inherit" })} />;
}

/** The content of a loading button: a spinner with a text, or over the kept label. */
export function Loader(props: LoaderProps) {
  const placement = () => props.spinnerPlacement ?? "start";
  const spinnerElement = () => props.spinner ?? <InheritedSpinner />;
  return (
    <Show when={props.visible ?? true} fallback={props.children}>
      <Show
        when={props.text}
        fallback={
          <Show when={props.spinner} fallback={<span class={contents}>{props.children}</span>}>
            <span class={centredOver}>{props.spinner}</span>
            <span class={keptInPlace}>{props.children}</span>
          </Show>
        }
      >
        <span class={contents}>
          <Show when={placement() === "start"}>{spinnerElement()}</Show>
          {props.text}
          <Show when={placement() === "end"}>{spinnerElement()}</Show>
        </span>
      </Show>
    </Show>
  );
}

const StyledButton = styled("button", button);

export type ButtonProps = ComponentProps<typeof StyledButton> & {
  loading?: boolean;
  loadingText?: JSX.Element;
  spinner?: JSX.Element;
  spinnerPlacement?: SpinnerPlacement;
};

/**
 * The kit's button. It is of type "button" unless told otherwise, so it never
 * submits a form by accident, and it is disabled while loading.
 */
export function Button(props: ButtonProps) {
  const [local, rest] = splitProps(props, ["loading", "loadingText", "spinner", "spinnerPlacement", "children", "disabled"]);
  return (
    <StyledButton type="button" {...rest} disabled={Boolean(local.loading || local.disabled)}>
      <Show when={local.loading} fallback={local.children}>
        <Loader text={local.loadingText} spinner={local.spinner} spinnerPlacement={local.spinnerPlacement}>
          {local.children}
        </Loader>
      </Show>
    </StyledButton>
  );
}

/** A button that holds only an icon. */
export function IconButton(props: ButtonProps) {
  return <Button px="0" py="0" {...props} />;
}

/**
 * The "x" button placed inside a part that closes something; it has no
 * action of its own.
 */
export function CloseButton(props: ButtonProps) {
  const merged = mergeProps({ "aria-label": "Close", variant: "quiet" as const }, props);
  const [local, rest] = splitProps(merged, ["children"]);
  return <IconButton {...rest}>{local.children ?? <X />}</IconButton>;
}
