import { beforeAll, describe, expect, it } from "vitest";
import { createI18n, localeBackend, type I18nInstance } from "../../ui/i18n";
import { inPersonsWords } from "./error-words";

let i18n: I18nInstance;
beforeAll(async () => {
  i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
});
const words = (message: string) => inPersonsWords(message, (key, options) => i18n.t(key, { ns: "desktop", ...options }));

describe("failures in the person's words", () => {
  // [the text the shell or the engine gives, what the person reads]: the shell's own forms (fs_ops.cpp).
  const cases: [string, string][] = [
    [
      "failed to read /home/me/Notes/Old.md: stream did not contain valid UTF-8",
      "Old.md cannot be opened: it is not UTF-8 text. Save it as UTF-8 in another editor, then open it again. (/home/me/Notes/Old.md)",
    ],
    [
      "forbidden path: /home/me/Elsewhere/x.md",
      "Tarnel has no access to /home/me/Elsewhere/x.md. Add its folder or the file to the library again to give access.",
    ],
    [
      "failed to read /home/me/Notes/Gone.md: No such file or directory (os error 2)",
      "Gone.md is not on disk any more: it may have been moved or deleted outside Tarnel. (/home/me/Notes/Gone.md)",
    ],
    [
      "failed to read directory /home/me/Notes/lost+found: Permission denied (os error 13)",
      "Tarnel may not use lost+found: permission denied. Check that your user may read and change it and the folder it is in. (/home/me/Notes/lost+found)",
    ],
    // A note whose own file may be written, in a folder that may not be changed: the save needs the folder.
    [
      "failed to write /home/me/Shared/Plan.md: Permission denied (os error 13)",
      "Tarnel may not use Plan.md: permission denied. Check that your user may read and change it and the folder it is in. (/home/me/Shared/Plan.md)",
    ],
    [
      `failed to check /home/me/Notes/${"x".repeat(260)}.md: File name too long (os error 36)`,
      `This name is too long for the disk: choose a shorter one. (/home/me/Notes/${"x".repeat(260)}.md)`,
    ],
    [
      "failed to write /media/usb/a: b.md: No space left on device (os error 28)",
      "a: b.md could not be written: the disk is full. Free some space, then try again. (/media/usb/a: b.md)",
    ],
    // A file made read-only in a folder that may be changed: the shell does not replace it.
    [
      "failed to write /home/me/Notes/Kept.md: the file is read-only",
      "Kept.md is read-only, so Tarnel did not change it. Make the file writable to save your changes to it. (/home/me/Notes/Kept.md)",
    ],
    // A note replaced by a folder outside the application.
    [
      "failed to write /home/me/Notes/Plan.md: Is a directory (os error 21)",
      "Plan.md is a folder now, not a note, so Tarnel leaves it as it is. (/home/me/Notes/Plan.md)",
    ],
    ["failed to rename /n/a.md: Read-only file system (os error 30)", "a.md could not be written: its disk is read-only. (/n/a.md)"],
    ["failed to stat /n/a.md: Input/output error (os error 5)", "Tarnel could not stat /n/a.md. (Input/output error (os error 5))"],
    [
      "failed to read /n/linked.md: the file has more than one hard link",
      "linked.md is not opened in place: the file has more than one name (hard link), and a change would show under every one. (/n/linked.md)",
    ],
    [
      "Maximum call stack size exceeded.",
      "This note is nested too deeply for the visual editor. Source mode shows all of it and edits it as text.",
    ],
    [
      "visual editor unavailable: Importing a module script failed.",
      "The visual editor could not be loaded, so the note is shown in source mode, where it can be edited as text. (Importing a module script failed.)",
    ],
    [
      "visual editor unavailable, typing kept: Importing a module script failed.",
      "The visual editor could not be loaded, so the note is shown in source mode, where it can be edited as text. What you typed while it was loading is in the note, as you typed it. (Importing a module script failed.)",
    ],
    [
      "visual editor unavailable: Maximum call stack size exceeded.",
      "This note is nested too deeply for the visual editor. Source mode shows all of it and edits it as text.",
    ],
    // The Trash keeps a note's name with ".trashinfo" after it, which a name near the longest allowed cannot take.
    [
      `Unable to create trashing info file for /home/me/Notes/${"L".repeat(250)}.md: File name too long`,
      `This note's name is too long for the Trash: rename it to a shorter one, then delete it. (/home/me/Notes/${"L".repeat(250)}.md)`,
    ],
    // The application's own texts are sentences already.
    ["A note named Plan.md already exists.", "A note named Plan.md already exists."],
    ["failed to be clever", "failed to be clever"],
  ];
  it.each(cases)("%s", (raw, shown) => {
    expect(words(raw)).toBe(shown);
  });

  // Every folder of the library is granted while it is listed, so a path inside one that is
  // refused is a link leading out of it: adding the folder again would not help.
  it("says a refused path inside a library folder is a link out of it", () => {
    const inLibrary = (path: string) => path.startsWith("/home/me/Notes/");
    const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, { ns: "desktop", ...options });
    expect(inPersonsWords("forbidden path: /home/me/Notes/Plan.md", t, inLibrary)).toBe(
      "Plan.md is a link to a place outside the library, so Tarnel neither reads nor writes it. (/home/me/Notes/Plan.md)",
    );
    expect(inPersonsWords("forbidden path: /home/me/Elsewhere/x.md", t, inLibrary)).toBe(
      "Tarnel has no access to /home/me/Elsewhere/x.md. Add its folder or the file to the library again to give access.",
    );
  });
});
