// Names come from files and peers, so a name can carry the invisible controls
// that reorder the text around them ("é\u202Egnp.md" read as "émd.png"), or
// the control characters that never show as themselves (a line break in
// "new\nline.md" is drawn as a space, "new line.md"). What is shown spells
// each control out; what is stored and edited keeps it.

const shownControls = /[\u0000-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
// A message quoting a name may be laid out in lines: its own line breaks and tabs stay.
const shownControlsInText = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

function escapeControl(control: string): string {
  return `⟨U+${control.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}⟩`;
}

/** The name as shown: every direction or control character replaced by a visible escape such as ⟨U+202E⟩. */
export function shownName(name: string): string {
  return name.replace(shownControls, escapeControl);
}

/** A message that quotes names, as shown: as `shownName`, but its line breaks and tabs lay it out. */
export function shownText(text: string): string {
  return text.replace(shownControlsInText, escapeControl);
}
