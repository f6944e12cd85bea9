/** The settings screen's Appearance tab: the editor theme and the colour scheme. */
import { ColorSchemeControl, ThemePicker, type ColorScheme, type EditorThemeId, type SchemePreference } from "../../ui";
import { Section } from "./section";

export interface AppearanceSettings {
  theme: EditorThemeId;
  resolvedScheme: ColorScheme;
  onThemeChange: (theme: EditorThemeId) => void;
  schemePref: SchemePreference;
  onSchemePrefChange: (pref: SchemePreference) => void;
}

export function AppearanceTab(props: AppearanceSettings & { heading: string }) {
  return (
    <Section tab="appearance" class="appearance-settings" heading={props.heading}>
      <p class="settings-hint">Choose the typography and colors for your writing space.</p>
      <ThemePicker theme={props.theme} resolvedScheme={props.resolvedScheme} onChange={props.onThemeChange} />
      <h3 class="settings-subhead">Appearance</h3>
      <ColorSchemeControl value={props.schemePref} onChange={props.onSchemePrefChange} />
      <p class="appearance-note">System follows your computer’s current appearance.</p>
    </Section>
  );
}
