/**
 * The reactive binding of the localisation engine to the component tree.
 * Texts read through `t` re-evaluate when the language changes or
 * resources arrive.
 */
import { createContext, createSignal, onCleanup, useContext, type JSX } from "solid-js";
import type { TOptions } from "i18next";
import type { I18nInstance } from "./i18n";

/** Options of a lookup: `ns` ("common" by default), `count` and placeholder values. */
export type TranslateOptions = TOptions & Record<string, unknown>;

export interface I18nBinding {
  /** The text of a key; the key path itself when nothing resolves. */
  t: (key: string, options?: TranslateOptions) => string;
  /** The interface language, for formatting dates and relative times. */
  locale: () => string;
}

export const I18nContext = createContext<I18nBinding>();

/** Makes the binding of an instance; must run inside a reactive owner. */
export function createI18nBinding(i18n: I18nInstance): I18nBinding {
  const [revision, setRevision] = createSignal(0);
  const bump = (): void => {
    setRevision((value) => value + 1);
  };
  i18n.on("languageChanged", bump);
  i18n.on("loaded", bump);
  i18n.store.on("added", bump);
  onCleanup(() => {
    i18n.off("languageChanged", bump);
    i18n.off("loaded", bump);
    i18n.store.off("added", bump);
  });
  return {
    t(key, options) {
      revision();
      return String(i18n.t(key, options ?? {}));
    },
    locale() {
      revision();
      return i18n.resolvedLanguage ?? i18n.language;
    },
  };
}

export function I18nProvider(props: { i18n: I18nInstance; children?: JSX.Element }): JSX.Element {
  const binding = createI18nBinding(props.i18n);
  return <I18nContext.Provider value={binding}>{props.children}</I18nContext.Provider>;
}

/** The binding of the nearest `I18nProvider`. */
export function useI18n(): I18nBinding {
  const binding = useContext(I18nContext);
  if (!binding) throw new Error("useI18n must be used inside I18nProvider");
  return binding;
}
