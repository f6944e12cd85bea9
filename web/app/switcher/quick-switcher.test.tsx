// @vitest-environment jsdom
import { cleanup, render, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { LibraryNote, LibrarySource } from "../../library";
import { createI18n, I18nProvider, localeBackend, type I18nInstance } from "../../ui";
import { QuickSwitcher } from "./quick-switcher";

afterEach(cleanup);

let i18n: I18nInstance;
beforeAll(async () => {
  i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
});

describe("names with direction controls", () => {
  it("show spelled out and isolated in the results", async () => {
    const source = { id: "s", kind: "folder", name: "\u202Esnoos", path: "/tmp/\u202Esnoos" } as LibrarySource;
    const notes: LibraryNote[] = [
      { name: "é\u200B\u202Egnp.md", relativePath: "é\u200B\u202Egnp.md" },
      { name: "\u2067y.md", relativePath: "In\u200E/\u2067y.md" },
    ];
    render(() => (
      <I18nProvider i18n={i18n}>
        <QuickSwitcher library={{ sources: () => [source], notesFor: () => notes }} onClose={() => undefined} onSelect={() => undefined} />
      </I18nProvider>
    ));
    await waitFor(() => expect(document.querySelectorAll("[role='option']").length).toBe(2));
    const options = [...document.querySelectorAll("[role='option']")];
    for (const option of options) expect(option.textContent).not.toMatch(/[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/u);
    const isolated = options.flatMap((option) => [...option.querySelectorAll("bdi")].map((name) => name.textContent));
    expect(isolated).toContain("é\u200B⟨U+202E⟩gnp.md");
    expect(isolated).toContain("⟨U+2067⟩y.md");
  });
});
