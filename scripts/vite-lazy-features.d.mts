import type { Plugin } from "vite";

export function lazyEditorFeatures(): Plugin;
