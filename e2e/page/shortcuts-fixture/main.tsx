// The shortcut pieces a person meets, on the product's style sheet: the
// window's standard key listener (its actions logged), the Find note hint it
// opens, a text field to type in, and the key recorder with one existing
// pair. The query picks the scheme (`scheme=dark`).
import "../../../web/ui/design-system.css";
import { createSignal } from "solid-js";
import { render } from "solid-js/web";
import { applyDocumentTheme, createI18n, I18nProvider, localeBackend } from "../../../web/ui";
import {
  createStandardKeyHandler,
  ShortcutHintDialog,
  ShortcutRecorder,
  type KeyCombo,
} from "../../../web/app/shortcuts";

declare global {
  interface Window {
    __ready: boolean;
    __log: string[];
    __recorded: KeyCombo[];
  }
}

const params = new URLSearchParams(location.search);
applyDocumentTheme("editorial", params.get("scheme") === "dark" ? "dark" : "light");
window.__log = [];
window.__recorded = [];

function Fixture() {
  const [hint, setHint] = createSignal(false);
  const [value, setValue] = createSignal<KeyCombo>();
  const log = (name: string) => () => void window.__log.push(name);
  const handler = createStandardKeyHandler({
    drawerOpen: () => false,
    closeDrawer: log("close drawer"),
    quickSwitcherOpen: () => false,
    closeQuickSwitcher: log("close switcher"),
    versionHistoryOpen: () => false,
    openHint: () => setHint(true),
    actions: { save: log("save"), new: log("new"), close: log("close"), "source-mode": log("source") },
  });
  window.addEventListener("keydown", handler);
  return (
    <main style={{ padding: "24px", display: "grid", gap: "16px", "max-width": "420px" }}>
      <input id="field" aria-label="Text" />
      <ShortcutRecorder
        value={value()}
        existing={[{ accelerator: "Control+Alt+KeyA" }]}
        onChange={(combo) => {
          window.__recorded.push(combo);
          setValue(combo);
        }}
      />
      <ShortcutHintDialog open={hint()} onClose={() => setHint(false)} />
    </main>
  );
}

const i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
render(
  () => (
    <I18nProvider i18n={i18n}>
      <Fixture />
    </I18nProvider>
  ),
  document.getElementById("root")!,
);
window.__ready = true;
