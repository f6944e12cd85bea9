/** The settings screen's Editor tab: text size, spelling and the date and time shortcuts. */
import type { DateShortcutMode } from "../../model";
import { SegmentedControl, Switch } from "../../ui";
import { textSizeLabels, type TextSize } from "./preferences";
import { Section } from "./section";

export interface EditorSettings {
  textSize: TextSize;
  onTextSizeChange: (size: TextSize) => void;
  spellcheck: boolean;
  onSpellcheckChange: (on: boolean) => void;
  dateShortcutMode: DateShortcutMode;
  onDateShortcutModeChange: (mode: DateShortcutMode) => void;
}

const textSizeItems = (Object.keys(textSizeLabels) as TextSize[]).map((value) => ({ value, label: textSizeLabels[value] }));

const dateShortcutItems: { value: DateShortcutMode; label: string }[] = [
  { value: "off", label: "Off" },
  { value: "plain", label: "Plain text" },
  { value: "formatted", label: "Formatted" },
];

export function EditorTab(props: EditorSettings & { heading: string }) {
  return (
    <Section tab="editor" class="editor-settings" heading={props.heading}>
      <h3 class="settings-subhead">Text size</h3>
      <div class="text-size-options">
        <SegmentedControl
          label="Text size"
          value={props.textSize}
          items={textSizeItems}
          onValueChange={(value) => props.onTextSizeChange(value as TextSize)}
        />
      </div>
      <div class="text-size-preview">
        <p>
          <strong>A comfortable writing space</strong>
        </p>
        <p>Ideas become clearer when the words feel right.</p>
      </div>
      <Switch
        label="Check spelling while typing"
        checked={props.spellcheck}
        onCheckedChange={props.onSpellcheckChange}
      />
      <h3 class="settings-subhead">Date &amp; time shortcuts</h3>
      <p class="settings-hint">
        Plain text inserts a standard date or time. Formatted inserts a readable chip you can edit later.
      </p>
      <div class="text-size-options">
        <SegmentedControl
          label="Date and time shortcuts"
          value={props.dateShortcutMode}
          items={dateShortcutItems}
          onValueChange={(value) => props.onDateShortcutModeChange(value as DateShortcutMode)}
        />
      </div>
    </Section>
  );
}
