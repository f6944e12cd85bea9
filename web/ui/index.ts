/**
 * The design system's public face: themes and design tokens, the
 * appearance state, font faces, localisation and the style recipes.
 *
 * The style sheet is not imported here: the application entry imports
 * `web/ui/design-system.css` once.
 */
export {
  colorSchemes,
  defaultEditorTheme,
  defaultSchemePreference,
  editorThemes,
  feedbackColors,
  isEditorThemeId,
  isSchemePreference,
  sharedTokens,
  themePalettes,
  type ColorScheme,
  type EditorTheme,
  type EditorThemeId,
  type FeedbackColors,
  type SchemePreference,
  type ThemePalette,
  type ThemeTable,
} from "./themes";
export {
  buildThemeTokens,
  themeColor,
  themeTokens,
  tokenDeclarations,
  tokenPaths,
  tokenPropertyName,
  type DesignTokens,
} from "./tokens";
export { shownName, shownText } from "./shownnames";
export { COLOR_SCHEME_KEY, EDITOR_THEME_KEY, ONBOARDED_KEY, readSetting, writeSetting } from "./settings";
export {
  applyDocumentTheme,
  applyInitialTheme,
  bindDocumentTheme,
  createAppearanceState,
  loadStartFonts,
  type AppearanceState,
  type InitialTheme,
} from "./appearance";
export { fontFaces, fontFamilies, subsetRanges, type FontFace, type FontFamily } from "./fonts";
export {
  createI18n,
  createLocaleBackend,
  localeBackend,
  localeModulePath,
  localeModules,
  supportedLanguages,
  type CreateI18nOptions,
  type I18nInstance,
  type LocaleLoader,
  type LocaleModule,
} from "./i18n";
export {
  createI18nBinding,
  I18nContext,
  I18nProvider,
  useI18n,
  type I18nBinding,
  type TranslateOptions,
} from "./i18n-context";
export {
  absoluteCenter,
  alert,
  button,
  dialog,
  field,
  icon,
  input,
  menu,
  popover,
  progress,
  segmentedControl,
  spinner,
  switchControl,
  toast,
  tooltip,
} from "./generated/styled-system/recipes";
export { css, cx, sva, cva } from "./generated/styled-system/css";
export * from "./kit";
export {
  ColorSchemeControl,
  ThemePicker,
  colorSchemeOptions,
  type ColorSchemeControlProps,
  type ThemePickerProps,
} from "./theme-controls";
export { OnboardingScreen, type OnboardingScreenProps } from "./onboarding";
