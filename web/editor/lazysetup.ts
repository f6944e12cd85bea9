/**
 * What the editor kit's code blocks get for CodeMirror's basic set-up (the
 * build points the kit's import here): an extension list that is empty
 * until `loadCodeSetup` fills it with the real set-up. Code blocks made
 * before then are reconfigured by their editor (features.ts) once it has
 * loaded; hosts load it ahead of any note with code blocks.
 */

export const basicSetup: unknown[] = [];

let loading: Promise<void> | undefined;

/** Loads the set-up once; a failed load is tried again by the next call. */
export function loadCodeSetup(): Promise<void> {
  loading ??= import("./codesetup").then(
    (module) => {
      if (basicSetup.length === 0) basicSetup.push(module.basicSetup);
    },
    (error: unknown) => {
      loading = undefined;
      throw error;
    },
  );
  return loading;
}

export function codeSetupLoaded(): boolean {
  return basicSetup.length > 0;
}
