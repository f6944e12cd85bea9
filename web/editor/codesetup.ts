/** CodeMirror's basic set-up for code blocks, in a chunk of its own that only notes with code load. */
import { basicSetup as setup } from "codemirror";

export const basicSetup = setup;
