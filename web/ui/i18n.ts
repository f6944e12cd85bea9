/**
 * The localisation engine: one i18next instance per `createI18n` call, fed
 * by a backend that loads each namespace's text module on demand (every
 * module becomes its own chunk of the build).
 */
import i18next, {
  type BackendModule,
  type i18n as I18nInstance,
  type Module,
  type ReadCallback,
  type Resource,
  type ResourceKey,
} from "i18next";

export type { I18nInstance };

export const supportedLanguages = ["en"];

/** A text module: its default export is one namespace's resource object. */
export interface LocaleModule {
  default: ResourceKey;
}

export type LocaleLoader = () => Promise<LocaleModule>;

/**
 * Loaders of the text modules, keyed by their path relative to this folder
 * ("../locales/en/common.json"). Only the modules that exist are listed;
 * nothing is loaded until the backend asks for it.
 */
export const localeModules: Record<string, LocaleLoader> = import.meta.glob<LocaleModule>("../locales/*/*.json");

export function localeModulePath(language: string, namespace: string): string {
  return `../locales/${language}/${namespace}.json`;
}

/** Makes a backend over a table of loaders (tests pass their own table). */
export function createLocaleBackend(modules: Record<string, LocaleLoader>): BackendModule {
  return {
    type: "backend",
    callbackApi: true,
    init() {},
    read(language: string, namespace: string, callback: ReadCallback) {
      const load = modules[localeModulePath(language, namespace)];
      if (!load) {
        callback(new Error(`No translations for ${language}/${namespace}`), false);
        return;
      }
      // The second argument false tells the engine not to retry the read.
      load().then(
        (module) => callback(null, module.default),
        (error: unknown) => callback(error instanceof Error ? error : new Error(String(error)), false),
      );
    },
  };
}

/** The application's backend over `localeModules`. */
export const localeBackend: BackendModule = createLocaleBackend(localeModules);

export interface CreateI18nOptions {
  lng: string;
  ns: string[];
  backend?: BackendModule;
  plugins?: Module[];
  resources?: Resource;
}

/**
 * Creates and initialises a separate engine instance. Resolves once every
 * namespace of the language has loaded or failed to load; a failed
 * namespace stays empty and its lookups answer their key paths.
 */
export async function createI18n(options: CreateI18nOptions): Promise<I18nInstance> {
  const instance = i18next.createInstance();
  if (options.backend) instance.use(options.backend);
  for (const plugin of options.plugins ?? []) instance.use(plugin);
  await instance.init({
    lng: options.lng,
    fallbackLng: "en",
    supportedLngs: supportedLanguages,
    load: "currentOnly",
    ns: options.ns,
    defaultNS: "common",
    ...(options.resources ? { resources: options.resources } : {}),
    // Values go in as given: every caller renders texts as text nodes, never
    // as markup, so escaping here would only show entities to the user.
    interpolation: { escapeValue: false },
    saveMissing: false,
    missingKeyHandler: false,
  });
  return instance;
}
