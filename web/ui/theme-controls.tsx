/**
 * The two controls that change the appearance state: the theme picker,
 * whose cards preview each editor theme in the current scheme, and the
 * colour-scheme control.
 */
import { For } from "solid-js";
import { useI18n } from "./i18n-context";
import { SegmentedControl } from "./kit/controls";
import { editorThemes, type ColorScheme, type EditorThemeId, type SchemePreference } from "./themes";

export interface ThemePickerProps {
  theme: EditorThemeId;
  resolvedScheme: ColorScheme;
  onChange: (theme: EditorThemeId) => void;
}

/**
 * One card per editor theme, in catalogue order. Each card carries its own
 * theme and the resolved scheme, so the token blocks draw its preview in
 * that pair whatever the document's own theme. Cards are plain buttons in
 * the tab order.
 */
export function ThemePicker(props: ThemePickerProps) {
  const { t } = useI18n();
  return (
    <div class="theme-picker" role="radiogroup" aria-label={t("appearance.editorTheme")}>
      <For each={editorThemes}>
        {(theme) => (
          <button
            type="button"
            class="theme-card"
            classList={{ selected: props.theme === theme.id }}
            role="radio"
            aria-checked={props.theme === theme.id ? "true" : "false"}
            data-theme={theme.id}
            data-scheme={props.resolvedScheme}
            onClick={() => props.onChange(theme.id)}
          >
            <span class="theme-card-preview" aria-hidden="true">
              <span class="theme-card-heading">{t("appearance.quietThought")}</span>
              <span class="theme-card-lines">
                <i />
                <i />
                <i />
              </span>
            </span>
            <span class="theme-card-copy">
              <strong>{theme.label}</strong>
              <small>{theme.description}</small>
            </span>
          </button>
        )}
      </For>
    </div>
  );
}

/** The scheme preferences in the order the control shows them, with their text keys. */
export const colorSchemeOptions: readonly { value: SchemePreference; labelKey: string }[] = [
  { value: "light", labelKey: "appearance.light" },
  { value: "dark", labelKey: "appearance.dark" },
  { value: "auto", labelKey: "appearance.system" },
];

export interface ColorSchemeControlProps {
  value: SchemePreference;
  onChange: (pref: SchemePreference) => void;
}

export function ColorSchemeControl(props: ColorSchemeControlProps) {
  const { t } = useI18n();
  const items = () => colorSchemeOptions.map((option) => ({ value: option.value, label: t(option.labelKey) }));
  return (
    <SegmentedControl
      label={t("appearance.label")}
      value={props.value}
      items={items()}
      onValueChange={(value) => {
        const option = colorSchemeOptions.find((candidate) => candidate.value === value);
        if (option) props.onChange(option.value);
      }}
    />
  );
}
