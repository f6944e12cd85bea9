import { beforeAll, describe, expect, it } from "vitest";
import { createI18n, localeBackend, type I18nInstance } from "../../ui/i18n";
import type { LibrarySource } from "../../library";
import { createListingNotices, type ListingNotice } from "./listing-notices";

let i18n: I18nInstance;
beforeAll(async () => {
  i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
});

const disk: LibrarySource = { id: "d", path: "/media/disk/Notes", kind: "folder", name: "Notes" };

describe("telling what a listing left out", () => {
  it("names each unreadable folder and the skipped names once, whatever the refreshes", () => {
    const shown: ListingNotice[] = [];
    const tell = createListingNotices((key, options) => i18n.t(key, { ns: "desktop", ...options }), (notice) => shown.push(notice));
    tell(disk, { unreadableFolders: ["lost+found"], skippedNames: 1, backslashNames: 0 });
    tell(disk, { unreadableFolders: ["lost+found"], skippedNames: 3, backslashNames: 0 });
    tell(disk, { unreadableFolders: ["lost+found", "Private"], skippedNames: 0, backslashNames: 0 });
    tell(disk, { unreadableFolders: [], skippedNames: 0, backslashNames: 2 });
    tell(disk, { unreadableFolders: [], skippedNames: 0, backslashNames: 1 });
    expect(shown).toEqual([
      {
        title: "Some notes are not listed",
        description:
          "The folder lost+found in Notes could not be read, so its notes are not listed. Check that your user may open it; the rest of Notes is listed. " +
          "1 file in Notes is not listed: its name is not valid UTF-8. Rename it to see it here.",
      },
      {
        title: "Some notes are not listed",
        description:
          "The folder Private in Notes could not be read, so its notes are not listed. Check that your user may open it; the rest of Notes is listed.",
      },
      {
        title: "Some notes are not listed",
        description:
          "2 notes or folders in Notes are not listed: their names hold a backslash (\\), which note names cannot hold. Rename them to see them here.",
      },
    ]);
  });
});
