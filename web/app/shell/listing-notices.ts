/**
 * What a person is told when a library folder is listed only in part: which
 * folder inside it could not be read, and that files whose names are not
 * UTF-8, or notes and folders whose names hold a backslash, were left out. Each is said once a run per folder, not at every
 * refresh of the listing.
 */
import type { LibrarySource, ListingProblems } from "../../library";

type Translate = (key: string, options?: Record<string, unknown>) => string;

export interface ListingNotice {
  title: string;
  description: string;
}

export function createListingNotices(translate: Translate, show: (notice: ListingNotice) => void) {
  const told = new Set<string>();
  const firstTime = (key: string): boolean => !told.has(key) && Boolean(told.add(key));

  return (source: LibrarySource, problems: ListingProblems): void => {
    const lines: string[] = [];
    for (const folder of [...problems.unreadableFolders].sort()) {
      if (firstTime(`${source.id}\u0000folder\u0000${folder}`)) {
        lines.push(translate("app.listing.unreadableFolder", { folder, source: source.name }));
      }
    }
    if (problems.skippedNames > 0 && firstTime(`${source.id}\u0000names`)) {
      lines.push(translate("app.listing.skippedNames", { count: problems.skippedNames, source: source.name }));
    }
    if (problems.backslashNames > 0 && firstTime(`${source.id}\u0000backslash`)) {
      lines.push(translate("app.listing.backslashNames", { count: problems.backslashNames, source: source.name }));
    }
    if (lines.length > 0) show({ title: translate("app.toast.notListed"), description: lines.join(" ") });
  };
}
