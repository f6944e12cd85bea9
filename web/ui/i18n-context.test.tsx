// @vitest-environment jsdom
import type { JSX } from "solid-js";
import { render } from "solid-js/web";
import { afterEach, describe, expect, it } from "vitest";
import { createI18n, localeBackend } from "./i18n";
import { I18nProvider, useI18n } from "./i18n-context";

let cleanup: (() => void) | undefined;

afterEach(() => {
  cleanup?.();
  cleanup = undefined;
  document.body.innerHTML = "";
});

function mount(ui: () => JSX.Element): HTMLElement {
  const host = document.createElement("div");
  document.body.append(host);
  cleanup = render(ui, host);
  return host;
}

describe("I18nProvider", () => {
  it("shows a name holding markup literally", async () => {
    const i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
    const name = `<img src="x" onerror="alert(1)"> & <b>bold</b>`;
    function Row() {
      const { t } = useI18n();
      return <button aria-label={t("fileTree.actionsFor", { name })}>{t("source.newNoteIn", { name })}</button>;
    }
    const host = mount(() => (
      <I18nProvider i18n={i18n}>
        <Row />
      </I18nProvider>
    ));
    const button = host.querySelector("button")!;
    expect(button.textContent).toBe(`New note in ${name}`);
    expect(button.getAttribute("aria-label")).toBe(`Actions for ${name}`);
    expect(host.querySelector("img, b")).toBeNull();
  });

  it("re-renders texts when resources arrive and reports the language", async () => {
    const i18n = await createI18n({ lng: "en", ns: ["common"], resources: { en: { common: {} } } });
    function Title() {
      const { t, locale } = useI18n();
      return (
        <h1 lang={locale()}>
          {t("settings.title", { ns: "desktop" })}
        </h1>
      );
    }
    const host = mount(() => (
      <I18nProvider i18n={i18n}>
        <Title />
      </I18nProvider>
    ));
    const heading = host.querySelector("h1")!;
    expect(heading.textContent).toBe("settings.title");
    expect(heading.getAttribute("lang")).toBe("en");
    i18n.addResourceBundle("en", "desktop", { settings: { title: "Settings" } });
    expect(heading.textContent).toBe("Settings");
  });

  it("stops listening to the engine when disposed", async () => {
    const i18n = await createI18n({ lng: "en", ns: ["common"], resources: { en: { common: {} } } });
    type Emitter = { observers: Record<string, Map<unknown, number> | undefined> };
    const count = () => {
      const engine = (i18n as unknown as Emitter).observers;
      const store = (i18n.store as unknown as Emitter).observers;
      return [engine.languageChanged?.size ?? 0, engine.loaded?.size ?? 0, store.added?.size ?? 0];
    };
    const before = count();
    mount(() => <I18nProvider i18n={i18n}>{null}</I18nProvider>);
    expect(count()).toEqual(before.map((n) => n + 1));
    cleanup?.();
    cleanup = undefined;
    expect(count()).toEqual(before);
  });

  it("refuses useI18n outside a provider", () => {
    function Orphan() {
      useI18n();
      return null;
    }
    expect(() => mount(() => <Orphan />)).toThrow("useI18n must be used inside I18nProvider");
  });
});
