/**
 * The application's one toast store and its view. Every one-line message to
 * the user goes through `appToaster.create`; the application shell mounts
 * `Toaster` once.
 */
import { Match, Show, Switch as Choose } from "solid-js";
import { Portal } from "solid-js/web";
import {
  Toast,
  Toaster as ArkToaster,
  createToaster,
  type CreateToasterReturn,
} from "@ark-ui/solid/toast";
// "circle-alert" is this icon under its current name.
import CircleAlert from "lucide-solid/icons/circle-exclamation-point";
import CircleCheck from "lucide-solid/icons/circle-check";
import CircleX from "lucide-solid/icons/circle-x";
import { css } from "../generated/styled-system/css";
import { icon, toast } from "../generated/styled-system/recipes";
import { CloseButton, Spinner } from "./button";
import { createStyleContext } from "./style-context";
import { shownText as shownMessage } from "../shownnames";

// Toasts quote names of notes, folders and workspaces.
const shownText = <T,>(value: T): T | string => (typeof value === "string" ? shownMessage(value) : value);

export type ToastType = "info" | "success" | "warning" | "error" | "loading";

/** What a caller passes to `appToaster.create`. */
export interface ToastOptions {
  /** A toast with an id that is already shown is updated in place. */
  id?: string;
  title: string;
  description?: string;
  type?: ToastType;
  /** Only `true` shows a close control. */
  closable?: boolean;
  /** Milliseconds; without it success stays 2 s, loading until changed, the rest 5 s. */
  duration?: number;
  /** Activating the action calls `onClick` and dismisses the toast. */
  action?: { label: string; onClick: () => void };
}

/**
 * The toast store: bottom end of the window, five shown at a time, lying
 * over each other until the region is hovered or focused, timers paused
 * while the document is hidden. Waiting toasts come in by the store's
 * priorities (errors first, then actionable toasts).
 */
export const appToaster: CreateToasterReturn = createToaster({
  placement: "bottom-end",
  max: 5,
  overlap: true,
  pauseOnPageIdle: true,
  gap: 16,
  offsets: "1rem",
  removeDelay: 200,
});

const { withProvider, withContext } = createStyleContext(toast);
const classes = toast();

const ToastRoot = withProvider(Toast.Root, "root");
const ToastTitle = withContext(Toast.Title, "title", { name: "ToastTitle" });
const ToastDescription = withContext(Toast.Description, "description", { name: "ToastDescription" });
const ToastActionTrigger = withContext(Toast.ActionTrigger, "actionTrigger", { name: "ToastActionTrigger" });
const ToastCloseTrigger = withContext(Toast.CloseTrigger, "closeTrigger", { name: "ToastCloseTrigger" });

// On narrow windows the region keeps the same distance from both sides.
const region = css({ mdDown: { left: "1rem" } });
const body = css({ display: "flex", flexDirection: "column", gap: "12px", alignItems: "flex-start" });
const text = css({ display: "flex", flexDirection: "column", gap: "4px" });
const markClass = icon();

function LeadingMark(props: { type: string | undefined }) {
  return (
    <Choose>
      <Match when={props.type === "loading"}>
        <Spinner class={css({ color: "currentColor" })} />
      </Match>
      <Match when={props.type === "warning"}>
        <CircleAlert class={markClass} data-type="warning" />
      </Match>
      <Match when={props.type === "success"}>
        <CircleCheck class={markClass} data-type="success" />
      </Match>
      <Match when={props.type === "error"}>
        <CircleX class={markClass} data-type="error" />
      </Match>
    </Choose>
  );
}

/** The view of `appToaster`, inside its own portal. */
export function Toaster(props: { mount?: Node }) {
  return (
    <Portal mount={props.mount}>
      <ArkToaster toaster={appToaster} class={`${classes.group} ${region}`}>
        {(current) => (
          <ToastRoot>
            <LeadingMark type={current().type} />
            <div class={body}>
              <div class={text}>
                <Show when={current().title}>
                  <ToastTitle>{shownText(current().title)}</ToastTitle>
                </Show>
                <Show when={current().description}>
                  <ToastDescription>{shownText(current().description)}</ToastDescription>
                </Show>
              </div>
              <Show when={current().action}>
                {(action) => <ToastActionTrigger>{action().label}</ToastActionTrigger>}
              </Show>
            </div>
            <Show when={current().closable === true}>
              {/* One button carries both the close part's behaviour and the close button's look. */}
              <ToastCloseTrigger asChild={(closeProps) => <CloseButton size="sm" {...closeProps()} />} />
            </Show>
          </ToastRoot>
        )}
      </ArkToaster>
    </Portal>
  );
}
