/**
 * The failures the platform and the engine report, in the person's words:
 * what happened to which file and what they can do. The shell's file
 * errors ("forbidden path: …", "failed to <verb> <path>: <reason>"), the
 * Trash's refusal of a long name and the engine's stack overflow are
 * recognised; every other message (the application's own texts are already
 * sentences) is shown as it is.
 */

type Translate = (key: string, options?: Record<string, unknown>) => string;

const SHELL_FAILURE =
  /^failed to ([a-z ]+?) (\/.*): (stream did not contain valid UTF-8|not a regular file|the file has more than one hard link|the file is read-only|.* \(os error (\d+)\))$/s;
const FORBIDDEN = /^forbidden path: (.+)$/s;
/** The system Trash's refusal of a name too long to take the ".trashinfo" it writes beside it. */
const TRASH_NAME_TOO_LONG = /^Unable to create trashing info file for (\/.*): File name too long$/s;
const STACK_OVERFLOW = /^(Maximum call stack size exceeded\.?|too much recursion)$/;
/** The editor surface's words for a visual editor that could not be loaded or started (see `editorUnavailable`). */
const EDITOR_UNAVAILABLE = /^visual editor unavailable(, typing kept)?: (.*)$/s;

// errno values of the reasons that have a sentence of their own.
const ENOENT = 2;
const EPERM = 1;
const EACCES = 13;
const EISDIR = 21;
const ENOSPC = 28;
const EROFS = 30;
const ENAMETOOLONG = 36;
const EDQUOT = 122;

function fileName(path: string): string {
  const parts = path.split("/").filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/**
 * The message in the person's words; the raw text follows where it adds
 * detail. `inLibraryFolder` tells whether a path lies inside a folder of the
 * library: every such folder is granted while it is listed, so a refused
 * path there is a link that leads out of it.
 */
export function inPersonsWords(message: string, t: Translate, inLibraryFolder?: (path: string) => boolean): string {
  const forbidden = FORBIDDEN.exec(message);
  if (forbidden) {
    const path = forbidden[1] ?? "";
    if (inLibraryFolder?.(path)) return t("app.errors.linkOut", { name: fileName(path), path });
    return t("app.errors.forbidden", { path });
  }
  if (STACK_OVERFLOW.test(message)) return t("app.errors.tooDeep");
  const trashName = TRASH_NAME_TOO_LONG.exec(message);
  if (trashName) return t("app.errors.trashNameTooLong", { path: trashName[1] });
  const unavailable = EDITOR_UNAVAILABLE.exec(message);
  if (unavailable) {
    const detail = unavailable[2] ?? "";
    // Nested too deeply, it is shown in source mode by design, in those words.
    if (STACK_OVERFLOW.test(detail) && !unavailable[1]) return t("app.errors.tooDeep");
    return t(unavailable[1] ? "app.errors.editorUnavailableTyped" : "app.errors.editorUnavailable", { detail });
  }
  const failure = SHELL_FAILURE.exec(message);
  if (!failure) return message;
  const [, verb, path = "", reason = "", errno] = failure;
  const name = fileName(path);
  if (reason === "stream did not contain valid UTF-8") return t("app.errors.notUtf8", { name, path });
  if (reason === "the file has more than one hard link") return t("app.errors.hardLinks", { name, path });
  if (reason === "the file is read-only") return t("app.errors.readOnlyFile", { name, path });
  if (reason === "not a regular file") return t("app.errors.notRegular", { name, path });
  switch (Number(errno)) {
    case ENOENT:
      return t("app.errors.missing", { name, path });
    case EPERM:
    case EACCES:
      return t("app.errors.denied", { name, path });
    case EISDIR:
      return t("app.errors.isFolder", { name, path });
    case ENOSPC:
    case EDQUOT:
      return t("app.errors.diskFull", { name, path });
    case EROFS:
      return t("app.errors.readOnly", { name, path });
    case ENAMETOOLONG:
      return t("app.errors.nameTooLong", { path });
    default:
      return t("app.errors.failed", { verb, path, detail: reason });
  }
}
