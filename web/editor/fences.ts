/**
 * The opening of a fenced code block, as the editor's quick checks read it
 * ahead of a parse: at a line's start up to three spaces, then a run of
 * three or more backticks or tildes. Captures the indentation and the run.
 */
export const FENCE_OPEN_RE = /^( {0,3})(`{3,}|~{3,})/;
