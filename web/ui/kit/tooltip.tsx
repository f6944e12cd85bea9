/**
 * The tooltip: opens 400 ms after the pointer rests on its trigger or the
 * trigger gets keyboard focus, closes 150 ms after the pointer leaves, and
 * at once on Escape, scrolling or activation.
 */
import { onCleanup, Show, splitProps, type JSX } from "solid-js";
import { Portal } from "solid-js/web";
import { Tooltip as ArkTooltip, useTooltipContext } from "@ark-ui/solid/tooltip";
import { tooltip } from "../generated/styled-system/recipes";
import { createStyleContext } from "./style-context";

const { withRootProvider, withContext } = createStyleContext(tooltip);

const TooltipRoot = withRootProvider(ArkTooltip.Root);
const TooltipTrigger = withContext(ArkTooltip.Trigger, "trigger", { name: "TooltipTrigger" });
const TooltipPositioner = withContext(ArkTooltip.Positioner, "positioner", { name: "TooltipPositioner" });
const TooltipContent = withContext(ArkTooltip.Content, "content", { name: "TooltipContent" });
const TooltipArrow = withContext(ArkTooltip.Arrow, "arrow", { name: "TooltipArrow" });
const TooltipArrowTip = withContext(ArkTooltip.ArrowTip, "arrowTip", { name: "TooltipArrowTip" });

/** Yields the properties a trigger must carry, merged with its own. */
export type TriggerAttributes = Omit<JSX.HTMLAttributes<HTMLElement>, "ref">;
export type TriggerProps = (own?: TriggerAttributes) => TriggerAttributes;

export type TooltipProps = Omit<Parameters<typeof ArkTooltip.Root>[0], "children"> & {
  content: JSX.Element;
  children: (triggerProps: TriggerProps) => JSX.Element;
  disabled?: boolean;
  portalled?: boolean;
  showArrow?: boolean;
  contentProps?: Parameters<typeof TooltipContent>[0];
  portalRef?: HTMLElement;
};

const noWiring: TriggerProps = (own) => own ?? {};

const OPEN_DELAY_MS = 400;

// Whether the latest interaction with the page was the keyboard's: only
// focus that follows a key press counts as keyboard focus.
let keyboardModality = false;
const trackedDocuments = new WeakSet<Document>();

function trackModality(doc: Document): void {
  if (trackedDocuments.has(doc)) return;
  trackedDocuments.add(doc);
  doc.addEventListener("keydown", () => (keyboardModality = true), true);
  for (const type of ["pointerdown", "mousedown"]) {
    doc.addEventListener(type, () => (keyboardModality = false), true);
  }
}

function callHandler(handler: unknown, event: FocusEvent): void {
  if (typeof handler === "function") handler(event);
  else if (Array.isArray(handler) && typeof handler[0] === "function") handler[0](handler[1], event);
}

/**
 * The trigger, with keyboard focus opening the tooltip after the same delay
 * as a resting pointer (the headless tooltip would open it at once).
 */
function DelayedTrigger(props: { render: (triggerProps: TriggerProps) => JSX.Element }) {
  const tooltipApi = useTooltipContext();
  if (typeof document !== "undefined") trackModality(document);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => clearTimeout(timer);
  onCleanup(cancel);
  return (
    <TooltipTrigger
      asChild={(wired) =>
        props.render((own) => {
          const { onFocusIn: ownFocusIn, ...ownRest } = (own ?? {}) as TriggerAttributes & Record<string, unknown>;
          // The headless props carry their focus handlers as focusin and focusout.
          const merged = wired(ownRest as never) as TriggerAttributes & Record<string, unknown>;
          const headlessFocusIn = merged.onFocusIn as ((event: FocusEvent) => void) | undefined;
          const onFocusOut = merged.onFocusOut as ((event: FocusEvent) => void) | undefined;
          return {
            ...merged,
            onFocusIn: (event: FocusEvent) => {
              callHandler(ownFocusIn, event);
              cancel();
              if (!keyboardModality) {
                headlessFocusIn?.(event);
                return;
              }
              const target = event.currentTarget as HTMLElement;
              timer = setTimeout(() => {
                if (target.ownerDocument.activeElement === target) tooltipApi().setOpen(true);
              }, OPEN_DELAY_MS);
            },
            onFocusOut: (event: FocusEvent) => {
              cancel();
              onFocusOut?.(event);
            },
          } as TriggerAttributes;
        })
      }
    />
  );
}

export function Tooltip(props: TooltipProps) {
  const [local, rootProps] = splitProps(props, [
    "content",
    "children",
    "disabled",
    "portalled",
    "showArrow",
    "contentProps",
    "portalRef",
  ]);
  const floating = () => (
    <TooltipPositioner>
      <TooltipContent {...local.contentProps}>
        <Show when={local.showArrow}>
          <TooltipArrow>
            <TooltipArrowTip />
          </TooltipArrow>
        </Show>
        {local.content}
      </TooltipContent>
    </TooltipPositioner>
  );
  return (
    <Show when={!local.disabled} fallback={local.children(noWiring)}>
      <TooltipRoot {...rootProps}>
        <DelayedTrigger render={local.children} />
        <Show when={local.portalled ?? true} fallback={floating()}>
          <Portal mount={local.portalRef}>{floating()}</Portal>
        </Show>
      </TooltipRoot>
    </Show>
  );
}
