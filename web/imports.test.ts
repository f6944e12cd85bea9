/**
 * The shape of web/'s import graph: no circle among its files, every arrow
 * pointing down the floors, and the application shell's screens reaching
 * each other only through their folders' index.ts. Type-only imports count:
 * a circle through a type still ties the files together for a reader.
 */
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { describe, expect, it } from "vitest";

const WEB = resolve(__dirname);

/**
 * The floors, lowest first; a module imports only from its own folder or a
 * lower floor, never sideways. The start page (web/'s own files) stands on
 * top of the application bundle it loads.
 */
const FLOORS: Record<string, number> = {
  platform: 0,
  locales: 0,
  model: 1,
  ui: 1,
  library: 2,
  editor: 2,
  sync: 3,
  app: 4,
};
const PAGE_FLOOR = 5;

/** Each file of web/ and the web/ files it imports, in the order they appear. */
function importGraph(): Map<string, string[]> {
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) {
        if (name !== "generated" && name !== "public") walk(full);
      } else if (/\.tsx?$/.test(name)) files.push(full);
    }
  };
  walk(WEB);
  // Static imports and re-exports (also of types), side-effect imports and dynamic import().
  const specifier =
    /(?:^|[\s;])(?:import|export)\s[^"';]*?\sfrom\s*["']([^"']+)["']|^\s*import\s*["']([^"']+)["']|\bimport\(\s*["']([^"']+)["']\s*\)/gm;
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const targets: string[] = [];
    for (const match of readFileSync(file, "utf8").matchAll(specifier)) {
      const spec = match[1] ?? match[2] ?? match[3] ?? "";
      if (!spec.startsWith(".")) continue;
      const base = resolve(dirname(file), spec);
      const target = ["", ".ts", ".tsx", "/index.ts", "/index.tsx", "/index.mjs"]
        .map((ending) => base + ending)
        .find((path) => existsSync(path) && statSync(path).isFile());
      if (!target) throw new Error(`${relative(WEB, file)} imports "${spec}", which is no file`);
      if (target.startsWith(WEB + sep) && /\.tsx?$/.test(target)) targets.push(relative(WEB, target));
    }
    graph.set(relative(WEB, file), targets);
  }
  return graph;
}

const isTest = (file: string) => /\.test\.tsx?$/.test(file);
const topFolder = (file: string) => (file.includes("/") ? file.split("/")[0]! : "");
const floorOf = (file: string) => FLOORS[topFolder(file)] ?? PAGE_FLOOR;
/** The screen folder of a file of the application shell: "settings" for app/settings/screen.tsx. */
const screenOf = (file: string) => {
  const parts = file.split("/");
  return parts[0] === "app" && parts.length > 2 ? parts[1] : undefined;
};

/** The circles of a graph: each strongly connected set of two or more nodes, or a node importing itself. */
function circles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (node: string) => {
    index.set(node, counter);
    low.set(node, counter);
    counter += 1;
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) low.set(node, Math.min(low.get(node)!, index.get(next)!));
    }
    if (low.get(node) !== index.get(node)) return;
    const members: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      members.push(member);
    } while (member !== node);
    if (members.length > 1 || (graph.get(node) ?? []).includes(node)) found.push(members.sort());
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return found;
}

describe("web/'s import graph", () => {
  const graph = importGraph();
  const arrows = [...graph].flatMap(([from, targets]) => targets.map((to) => ({ from, to })));

  it("has no circle among its files", () => {
    expect(circles(graph)).toEqual([]);
  });

  it("has no circle among the application shell's folders", () => {
    // Tests are leaves; the folders' own modules decide whether two screens lean on each other.
    const folders = new Map<string, string[]>();
    for (const { from, to } of arrows) {
      const a = screenOf(from);
      const b = screenOf(to);
      if (!a || !b || a === b || isTest(from)) continue;
      folders.set(a, [...(folders.get(a) ?? []), b]);
    }
    expect(circles(folders)).toEqual([]);
  });

  it("points every module's arrow down the floors", () => {
    // A test imports nothing it ships with, so it may reach a higher floor for a real
    // collaborator (the Markdown merge, the corpus of real notes) without tying the floors.
    const upward = arrows
      .filter(({ from, to }) => !isTest(from) && topFolder(from) !== topFolder(to) && floorOf(to) >= floorOf(from))
      .map(({ from, to }) => `${from} -> ${to}`);
    expect(upward).toEqual([]);
  });

  it("reaches another screen of the application shell only through its index.ts", () => {
    const inward = arrows
      .filter(({ from, to }) => {
        const target = screenOf(to);
        return target !== undefined && screenOf(from) !== target && to !== `app/${target}/index.ts`;
      })
      .map(({ from, to }) => `${from} -> ${to}`);
    expect(inward).toEqual([]);
  });

  it("keeps the application shell's code in its screens' folders, each with an index.ts", () => {
    const app = join(WEB, "app");
    const loose = readdirSync(app).filter((name) => statSync(join(app, name)).isFile() && name !== "app-entry.tsx");
    const withoutIndex = readdirSync(app).filter(
      (name) => statSync(join(app, name)).isDirectory() && !existsSync(join(app, name, "index.ts")),
    );
    expect({ loose, withoutIndex }).toEqual({ loose: [], withoutIndex: [] });
  });
});
