/**
 * The in-page controls: switch, segmented control, progress bar and the
 * styled native select. Each only reports changes; its caller owns the
 * value and passes it back.
 */
import { For, Show, splitProps, type JSX } from "solid-js";
import { Progress } from "@ark-ui/solid/progress";
import { RadioGroup } from "@ark-ui/solid/radio-group";
import { Switch as ArkSwitch } from "@ark-ui/solid/switch";
import { css, cx } from "../generated/styled-system/css";
import { progress, segmentedControl, switchControl } from "../generated/styled-system/recipes";
import { createStyleContext } from "./style-context";

const switchContext = createStyleContext(switchControl);
const SwitchRoot = switchContext.withProvider(ArkSwitch.Root, "root");
const SwitchControl = switchContext.withContext(ArkSwitch.Control, "control", { name: "SwitchControl" });
const SwitchThumb = switchContext.withContext(ArkSwitch.Thumb, "thumb", { name: "SwitchThumb" });
const SwitchLabel = switchContext.withContext(ArkSwitch.Label, "label", { name: "SwitchLabel" });

export interface SwitchProps {
  checked: boolean;
  disabled?: boolean;
  onCheckedChange?: (checked: boolean) => void;
  name?: string;
  label?: JSX.Element;
}

/** An on/off control: a label holding a hidden checkbox of role "switch". */
export function Switch(props: SwitchProps) {
  return (
    <SwitchRoot
      checked={props.checked}
      disabled={props.disabled}
      name={props.name}
      onCheckedChange={(details) => props.onCheckedChange?.(details.checked)}
    >
      <ArkSwitch.HiddenInput role="switch" />
      <SwitchControl>
        <SwitchThumb />
      </SwitchControl>
      <Show when={props.label}>
        <SwitchLabel>{props.label}</SwitchLabel>
      </Show>
    </SwitchRoot>
  );
}

export interface SegmentedItem {
  value: string;
  label: JSX.Element;
  disabled?: boolean;
}

export interface SegmentedControlProps {
  label: JSX.Element;
  /** The name of the radio inputs, when a form or a test reads them by name. */
  name?: string;
  value: string | null | undefined;
  items: readonly SegmentedItem[];
  onValueChange?: (value: string) => void;
  disabled?: boolean;
}

const segmentedClasses = segmentedControl();
const segmentStrip = css({
  display: "inline-flex",
  gap: "0.25rem",
  padding: "0.25rem",
  borderRadius: "l3",
  bg: "background.subtle",
});

export const SEGMENT_VALUE_ATTRIBUTE = "data-tarnel-segment-value";

/**
 * A single choice among a few items, built on a radio group. Arrow keys move
 * between items as in any radio group; Home and End choose and focus the
 * first and last enabled item.
 */
export function SegmentedControl(props: SegmentedControlProps) {
  const choose = (value: string | null | undefined) => {
    if (value == null) return;
    props.onValueChange?.(value);
  };

  const onKeyDown: JSX.EventHandler<HTMLDivElement, KeyboardEvent> = (event) => {
    if (event.key !== "Home" && event.key !== "End") return;
    if (props.disabled) return;
    const items = [...event.currentTarget.querySelectorAll<HTMLElement>(`[${SEGMENT_VALUE_ATTRIBUTE}]`)].filter(
      (item) => !item.hasAttribute("data-disabled"),
    );
    const target = event.key === "Home" ? items[0] : items[items.length - 1];
    const value = target?.getAttribute(SEGMENT_VALUE_ATTRIBUTE);
    if (!target || !value) return;
    event.preventDefault();
    target.querySelector<HTMLInputElement>("input[type=radio]")?.focus();
    choose(value);
  };

  return (
    <RadioGroup.Root
      class={segmentedClasses.root}
      value={props.value ?? null}
      name={props.name}
      disabled={props.disabled}
      onValueChange={(details) => choose(details.value)}
      onKeyDown={onKeyDown}
    >
      <RadioGroup.Label class={segmentedClasses.label}>{props.label}</RadioGroup.Label>
      <div class={segmentStrip}>
        <For each={props.items}>
          {(item) => (
            <RadioGroup.Item
              class={segmentedClasses.item}
              value={item.value}
              disabled={item.disabled}
              {...{ [SEGMENT_VALUE_ATTRIBUTE]: item.value }}
            >
              <RadioGroup.ItemHiddenInput />
              <RadioGroup.ItemControl class={segmentedClasses.itemControl} />
              <RadioGroup.ItemText class={segmentedClasses.itemText}>{item.label}</RadioGroup.ItemText>
            </RadioGroup.Item>
          )}
        </For>
      </div>
    </RadioGroup.Root>
  );
}

/** A progress value clamped into 0 to 100; anything that is not a number counts as 0. */
export function clampProgress(value: number): number {
  if (Number.isNaN(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

export interface ProgressBarProps {
  label?: JSX.Element;
  value: number;
  showValue?: boolean;
}

const progressClasses = progress();

export function ProgressBar(props: ProgressBarProps) {
  return (
    <Progress.Root class={progressClasses.root} min={0} max={100} value={clampProgress(props.value)}>
      <Show when={props.label}>
        <Progress.Label class={progressClasses.label}>{props.label}</Progress.Label>
      </Show>
      <Progress.Track class={progressClasses.track}>
        <Progress.Range class={progressClasses.range} />
      </Progress.Track>
      <Show when={props.showValue}>
        <Progress.ValueText class={progressClasses.valueText} />
      </Show>
    </Progress.Root>
  );
}

const nativeSelect = css({
  bg: "background.surface",
  borderWidth: "1px",
  borderStyle: "solid",
  borderColor: "border.default",
  borderRadius: "l2",
  color: "foreground.default",
  height: "10",
  paddingInline: "0.75rem",
  textStyle: "sm",
  width: "100%",
  outline: "0",
  _hover: { borderColor: "border.strong" },
  _focusVisible: { borderColor: "border.focus", focusVisibleRing: "outside" },
  layerStyle: "disabled",
  _invalid: { borderColor: "border.danger" },
});

export type NativeSelectProps = JSX.SelectHTMLAttributes<HTMLSelectElement>;

/** The native select element, keeping its native appearance, in the kit's look. */
export function NativeSelect(props: NativeSelectProps) {
  const [local, rest] = splitProps(props, ["class"]);
  return <select {...rest} class={cx(nativeSelect, local.class)} />;
}
