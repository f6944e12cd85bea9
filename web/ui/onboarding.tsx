/**
 * The welcome screen of the first start: a window-filling modal dialog in
 * which the user picks an editor theme and a colour scheme. It leaves only
 * through Continue; Escape and clicks outside do nothing.
 */
import { useI18n } from "./i18n-context";
import { Button } from "./kit/button";
import { DialogContent, DialogDescription, DialogPositioner, DialogRoot, DialogTitle } from "./kit/dialog";
import { ColorSchemeControl, ThemePicker } from "./theme-controls";
import type { ColorScheme, EditorThemeId, SchemePreference } from "./themes";

export interface OnboardingScreenProps {
  theme: EditorThemeId;
  schemePref: SchemePreference;
  resolvedScheme: ColorScheme;
  onThemeChange: (theme: EditorThemeId) => void;
  onSchemePrefChange: (pref: SchemePreference) => void;
  onContinue: () => void;
}

export function OnboardingScreen(props: OnboardingScreenProps) {
  const { t } = useI18n();
  const desktop = (key: string) => t(key, { ns: "desktop" });
  return (
    // Held open by `open`; with no handler for close requests, outside clicks change nothing.
    <DialogRoot open closeOnEscape={false}>
      <DialogPositioner>
        <DialogContent class="onboarding-screen">
          <div class="onboarding-panel">
            <header class="onboarding-header">
              <span class="onboarding-eyebrow">{desktop("onboarding.welcome")}</span>
              <DialogTitle asChild={(titleProps) => <h1 {...titleProps()}>{desktop("onboarding.title")}</h1>} />
              <DialogDescription>{desktop("onboarding.body")}</DialogDescription>
            </header>
            <ThemePicker theme={props.theme} resolvedScheme={props.resolvedScheme} onChange={props.onThemeChange} />
            <div class="onboarding-footer">
              <div>
                <span class="appearance-label">{desktop("onboarding.appearance")}</span>
                <ColorSchemeControl value={props.schemePref} onChange={props.onSchemePrefChange} />
              </div>
              <Button
                class="onboarding-continue"
                variant="primary"
                size="md"
                autofocus
                onClick={() => props.onContinue()}
              >
                {desktop("onboarding.continue")}
              </Button>
            </div>
          </div>
        </DialogContent>
      </DialogPositioner>
    </DialogRoot>
  );
}
