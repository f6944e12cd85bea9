/**
 * An in-memory stand-in for the desktop shell, for unit and page tests. It
 * speaks the same JSON messages as the real shell, so the bridge code under
 * test is the code that ships, and it answers every facility command of
 * `contract.ts` with the shell's rules and texts: an in-memory file system
 * (`fake-fs.ts`) inside the same scope, scripted dialogs, a recording
 * opener, a window with a monitor, and helpers that emit watch, resize and
 * drag-and-drop events.
 */
import { bytesFromBase64, bytesToBase64 } from "./bytes";
import type {
  ArgsOf,
  BatchCommand,
  DragDropEvent,
  FacilityCommand,
  Monitor,
  ResultOf,
  Theme,
  WatchNotice,
  WriteOptions,
} from "./contract";
import { DRAG_DROP_EVENT, FS_WATCH_EVENT, GLOBAL_SHORTCUT_EVENT, UPDATER_DOWNLOAD_EVENT, WINDOW_RESIZED_EVENT } from "./contract";
import { FakeScope, MemoryFs, type MemoryFsOptions, normalizeAbsolute } from "./fake-fs";
import { createInternals, type Internals } from "./injected/internals";
import type { EventPayload, ShellEventName } from "./core";

type Emit = <K extends ShellEventName>(event: K, payload: EventPayload<K>) => void;

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeShellOptions extends MemoryFsOptions {
  /** Default "/home/user". */
  home?: string;
}

/** A dialog as the page asked for it. */
export interface DialogRequest {
  kind: "open" | "save";
  options: Record<string, unknown>;
}

export interface FakeFacilities {
  fs: MemoryFs;
  scope: FakeScope;
  appDataDir: string;
  /** Answers for the next dialogs, in order; a dialog without one is cancelled. */
  dialogAnswers: (string | string[] | null)[];
  dialogRequests: DialogRequest[];
  /** URLs opened and paths revealed, in order. */
  opened: string[];
  revealed: string[];
  /** Files moved to the Trash through "move_to_trash". */
  trashed: string[];
  window: {
    theme: Theme | null;
    systemTheme: Theme;
    maximized: boolean;
    fullscreen: boolean;
    minimized: boolean;
    visible: boolean;
    focused: boolean;
    title: string;
    /** Logical pixels. */
    position: { x: number; y: number };
    size: { width: number; height: number };
    monitor: Monitor | null;
  };
  /**
   * The update feed: `offer` is what a check finds (null: no newer version).
   * A download reports `chunks` (with `contentLength`, null when unknown),
   * then fails with `downloadError` or counts the version as installed.
   */
  updater: {
    offer: { version: string; body?: string; date?: string } | null;
    checkError: string | null;
    chunks: number[];
    contentLength: number | null;
    downloadError: string | null;
    installed: string[];
    restartError: string | null;
    restarts: number;
  };
  /** Emits the enter, over and drop events of files dropped at (x, y). */
  dropFiles(paths: string[], position?: { x: number; y: number }): void;
  globalShortcuts: {
    /** The hot keys registered now. */
    registered: Set<string>;
    /** Accelerator text -> the error its registration fails with. */
    refuse: Map<string, string>;
    /** Emits a press and a release of a registered hot key (nothing for another). */
    press(shortcut: string): void;
  };
}

export interface FakeShell {
  internals: Internals;
  /** Answers `cmd` with `handler`; a thrown value becomes the error text. */
  handle(cmd: string, handler: CommandHandler): void;
  /** Sends a shell event of the manifest, with its payload type, to the page. */
  emit: Emit;
  /** Every command received, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  facilities: FakeFacilities;
}

export function createFakeShell(options: FakeShellOptions = {}): FakeShell {
  const handlers = new Map<string, CommandHandler>();
  const calls: FakeShell["calls"] = [];

  const internals = createInternals({
    async postMessage(message: string) {
      const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
      calls.push({ cmd, args });
      const handler = handlers.get(cmd);
      if (!handler) return JSON.stringify({ ok: false, error: `Command ${cmd} not found` });
      try {
        return JSON.stringify({ ok: true, result: (await handler(args)) ?? null });
      } catch (error) {
        return JSON.stringify({ ok: false, error: error instanceof Error ? error.message : String(error) });
      }
    },
  });

  const emit: Emit = (event, payload) => internals.dispatch(event, JSON.stringify(payload));
  const handle = (cmd: string, handler: CommandHandler) => void handlers.set(cmd, handler);
  const facilities = installFacilities(handle, emit, options);
  return { internals, calls, handle, emit, facilities };
}

/** Installs a fake shell as the page's bridge and returns it. */
export function installFakeShell(options: FakeShellOptions = {}): FakeShell {
  const shell = createFakeShell(options);
  Object.defineProperty(window, "__TARNEL_INTERNALS__", { value: shell.internals, configurable: true });
  return shell;
}

// --- the facilities ------------------------------------------------------------

type Handlers = { [K in FacilityCommand]: (args: ArgsOf<K>) => ResultOf<K> | Promise<ResultOf<K>> };

const BATCHED: BatchCommand[] = ["plugin:fs|stat", "plugin:fs|exists", "plugin:fs|read_file", "plugin:fs|read_text_file"];

const URL_SCOPE = [/^mailto:/, /^tel:/, /^http:\/\//, /^https:\/\//];

function requireString(args: Record<string, unknown>, key: string, command: string): string {
  const value = args[key];
  if (value === undefined) {
    throw new Error(`invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`);
  }
  if (typeof value !== "string") {
    throw new Error(`invalid args \`${key}\` for command \`${command}\`: invalid type: ${JSON.stringify(value)}, expected a string`);
  }
  return value;
}

function writeMode(options: WriteOptions | undefined, command: string): "truncate" | "createNew" | "append" | "atomic" {
  const chosen = (["createNew", "append", "atomic"] as const).filter((k) => options?.[k] === true);
  if (chosen.length > 1) {
    throw new Error(`invalid args \`options\` for command \`${command}\`: createNew, append and atomic exclude each other`);
  }
  return chosen[0] ?? "truncate";
}

function installFacilities(
  handle: (cmd: string, handler: CommandHandler) => void,
  emit: Emit,
  options: FakeShellOptions,
): FakeFacilities {
  const home = options.home ?? "/home/user";
  const appDataDir = `${home}/.local/share/dev.tarnel.desktop`;
  const fs = new MemoryFs(options);
  const scope = new FakeScope(fs, appDataDir);
  fs.mkdir(home, true);

  const f: FakeFacilities = {
    fs,
    scope,
    appDataDir,
    dialogAnswers: [],
    dialogRequests: [],
    opened: [],
    revealed: [],
    trashed: [],
    updater: {
      offer: null,
      checkError: null,
      chunks: [],
      contentLength: null,
      downloadError: null,
      installed: [],
      restartError: null,
      restarts: 0,
    },
    window: {
      theme: null,
      systemTheme: "light",
      maximized: false,
      fullscreen: false,
      minimized: false,
      visible: true,
      focused: true,
      title: "Tarnel",
      position: { x: 100, y: 100 },
      size: { width: 1200, height: 800 },
      monitor: {
        name: "Fake Monitor",
        scaleFactor: 1,
        position: { x: 0, y: 0 },
        size: { width: 1920, height: 1080 },
        workArea: { position: { x: 0, y: 25 }, size: { width: 1920, height: 1055 } },
      },
    },
    dropFiles(paths, position = { x: 10, y: 10 }) {
      const events: DragDropEvent[] = [
        { type: "enter", paths, position },
        { type: "over", position },
        { type: "drop", paths, position },
      ];
      for (const e of events) emit(DRAG_DROP_EVENT, e);
    },
    globalShortcuts: {
      registered: new Set(),
      refuse: new Map(),
      press(shortcut) {
        if (!f.globalShortcuts.registered.has(shortcut)) return;
        emit(GLOBAL_SHORTCUT_EVENT, { shortcut, state: "Pressed" });
        emit(GLOBAL_SHORTCUT_EVENT, { shortcut, state: "Released" });
      },
    },
  };

  /** A path argument inside the scope, normalised. */
  const scoped = (args: Record<string, unknown>, key: string, command: string): string => {
    const raw = requireString(args, key, command);
    const refusal = scope.check(raw);
    if (refusal !== null) throw new Error(refusal);
    return normalizeAbsolute(raw) as string;
  };
  const anyArgs = (a: unknown) => a as Record<string, unknown>;

  // Watches: every change the in-memory file system makes is matched against
  // them and reported after the watch's quiet time.
  let nextWatch = 1;
  const watches = new Map<number, { roots: string[]; recursive: boolean; delay: number; pending: Set<string>; timer?: ReturnType<typeof setTimeout> }>();
  fs.onChange((paths) => {
    for (const [id, w] of watches) {
      const hits = paths.filter((p) =>
        w.roots.some((root) => p === root || (w.recursive ? p.startsWith(`${root}/`) : p.slice(0, p.lastIndexOf("/")) === root)),
      );
      if (hits.length === 0) continue;
      for (const p of hits) w.pending.add(p);
      if (w.timer !== undefined) clearTimeout(w.timer);
      w.timer = setTimeout(() => {
        w.timer = undefined;
        const notice: WatchNotice = { id, paths: [...w.pending].sort() };
        w.pending.clear();
        if (watches.has(id)) emit(FS_WATCH_EVENT, notice);
      }, w.delay);
    }
  });

  const resized = () => {
    const scale = f.window.monitor?.scaleFactor ?? 1;
    emit(WINDOW_RESIZED_EVENT, { width: f.window.size.width * scale, height: f.window.size.height * scale });
  };
  const scaleOf = () => f.window.monitor?.scaleFactor ?? 1;
  const physical = (v: { x: number; y: number }) => ({ x: v.x * scaleOf(), y: v.y * scaleOf() });
  const physicalSize = (v: { width: number; height: number }) => ({ width: v.width * scaleOf(), height: v.height * scaleOf() });

  const dialog = (kind: "open" | "save", opts: Record<string, unknown>) => {
    f.dialogRequests.push({ kind, options: opts });
    const answer = f.dialogAnswers.length > 0 ? f.dialogAnswers.shift() ?? null : null;
    const paths = answer === null ? [] : Array.isArray(answer) ? answer : [answer];
    const recursive = kind === "open" && opts.directory === true && opts.recursive === true;
    for (const p of paths) scope.allowPicked(p, recursive);
    return answer;
  };

  const handlers: Handlers = {
    "plugin:fs|read_dir": (a) => {
      const entries = fs.readDir(scoped(anyArgs(a), "path", "read_dir"));
      // As the shell counts the names it leaves out; every name here is text.
      if (a.options?.countSkipped) return [...entries, { name: "", isDirectory: false, isFile: false, isSymlink: false, skippedNames: 0 }];
      return entries;
    },
    "plugin:fs|stat": (a) => fs.stat(scoped(anyArgs(a), "path", "stat")),
    "plugin:fs|exists": (a) => fs.exists(scoped(anyArgs(a), "path", "exists")),
    "plugin:fs|mkdir": (a) => (fs.mkdir(scoped(anyArgs(a), "path", "mkdir"), a.options?.recursive ?? false, a.options?.mode), null),
    "plugin:fs|remove": (a) => (fs.remove(scoped(anyArgs(a), "path", "remove"), a.options?.recursive ?? false), null),
    "plugin:fs|rename": (a) => {
      const from = scoped(anyArgs(a), "oldPath", "rename");
      fs.rename(from, scoped(anyArgs(a), "newPath", "rename"));
      return null;
    },
    "plugin:fs|read_file": (a) => bytesToBase64(fs.readBytes(scoped(anyArgs(a), "path", "read_file"), a.options?.maxBytes)),
    "plugin:fs|read_text_file": (a) => {
      const path = scoped(anyArgs(a), "path", "read_text_file");
      const bytes = fs.readBytes(path, a.options?.maxBytes);
      if (a.options?.maxBytes !== undefined) return new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
      try {
        return new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
      } catch {
        throw new Error(`failed to read ${path}: stream did not contain valid UTF-8`);
      }
    },
    "plugin:fs|write_file": (a) => {
      const path = scoped(anyArgs(a), "path", "write_file");
      const how = writeMode(a.options, "write_file");
      let bytes: Uint8Array;
      try {
        bytes = bytesFromBase64(requireString(anyArgs(a), "data", "write_file"));
      } catch {
        throw new Error("invalid args `data` for command `write_file`: invalid base64");
      }
      fs.writeBytes(path, bytes, how, a.options?.mode);
      return null;
    },
    "plugin:fs|write_text_file": (a) => {
      const path = scoped(anyArgs(a), "path", "write_text_file");
      const how = writeMode(a.options, "write_text_file");
      fs.writeBytes(path, new TextEncoder().encode(requireString(anyArgs(a), "data", "write_text_file")), how, a.options?.mode);
      return null;
    },
    "plugin:fs|watch": (a) => {
      const roots = a.paths.map((p) => {
        const refusal = scope.check(p);
        if (refusal !== null) throw new Error(refusal);
        const normal = normalizeAbsolute(p) as string;
        if (!fs.exists(normal)) throw new Error(`failed to watch ${normal}: No such file or directory (os error 2)`);
        return normal;
      });
      const id = nextWatch++;
      watches.set(id, { roots, recursive: a.options?.recursive ?? false, delay: a.options?.delayMs ?? 250, pending: new Set() });
      return id;
    },
    "plugin:fs|unwatch": (a) => {
      const w = watches.get(a.id);
      if (w?.timer !== undefined) clearTimeout(w.timer);
      watches.delete(a.id);
      return null;
    },

    "plugin:path|resolve_directory": (a) => {
      const dirs: Record<string, string> = {
        appData: appDataDir,
        appLocalData: appDataDir,
        appConfig: `${home}/.config/dev.tarnel.desktop`,
        appCache: `${home}/.cache/dev.tarnel.desktop`,
        appLog: `${appDataDir}/logs`,
        home,
        data: `${home}/.local/share`,
        config: `${home}/.config`,
        cache: `${home}/.cache`,
        document: `${home}/Documents`,
        download: `${home}/Downloads`,
        desktop: `${home}/Desktop`,
        picture: `${home}/Pictures`,
        temp: "/tmp",
      };
      const dir = dirs[a.directory];
      if (dir === undefined) throw new Error(`unknown directory: ${String(a.directory)}`);
      return a.path ? joinParts([dir, a.path]) : dir;
    },
    "plugin:path|join": (a) => joinParts(a.paths),
    "plugin:path|resolve": (a) => {
      const joined = joinParts(a.paths);
      return normalizeRelative(joined.startsWith("/") ? joined : `/${joined}`);
    },
    "plugin:path|normalize": (a) => normalizeRelative(a.path),
    "plugin:path|basename": (a) => {
      const name = a.path.replace(/\/+$/, "").split("/").pop() ?? "";
      return a.ext && name.length > a.ext.length && name.endsWith(a.ext) ? name.slice(0, -a.ext.length) : name;
    },
    "plugin:path|dirname": (a) => {
      const p = a.path.replace(/(.)\/+$/, "$1");
      const i = p.lastIndexOf("/");
      return i < 0 ? "." : i === 0 ? "/" : p.slice(0, i);
    },
    "plugin:path|extname": (a) => {
      const name = a.path.replace(/\/+$/, "").split("/").pop() ?? "";
      const dot = name.lastIndexOf(".");
      return dot <= 0 ? "" : name.slice(dot);
    },
    "plugin:path|is_absolute": (a) => a.path.startsWith("/"),

    "plugin:app|name": () => "Tarnel",
    "plugin:app|version": () => "0.3.1",
    "plugin:app|identifier": () => "dev.tarnel.desktop",
    "plugin:app|host_name": () => "workstation",

    "plugin:dialog|open": (a) => dialog("open", anyArgs(a.options ?? {})),
    "plugin:dialog|save": (a) => {
      const answer = dialog("save", anyArgs(a.options ?? {}));
      return Array.isArray(answer) ? answer[0] ?? null : answer;
    },

    // No service to reach: a test that needs sockets answers these itself
    // and emits WEBSOCKET_EVENT.
    "plugin:websocket|connect": (a) => {
      throw new Error(`Not allowed to connect to ${requireString(anyArgs(a), "url", "connect")}`);
    },
    "plugin:websocket|send": (a) => {
      throw new Error(`WebSocket ${String(anyArgs(a).id)} is not open`);
    },
    "plugin:updater|check": () => {
      const u = f.updater;
      if (u.checkError) throw new Error(u.checkError);
      return u.offer ? { rid: 1, currentVersion: "0.3.1", ...u.offer } : null;
    },
    "plugin:updater|download_and_install": (a) => {
      const u = f.updater;
      const offer = u.offer;
      if (!offer || a.rid !== 1) throw new Error("The update is not known");
      const channel = a.onEvent;
      emit(UPDATER_DOWNLOAD_EVENT, { channel, message: { event: "Started", data: { contentLength: u.contentLength } } });
      for (const chunkLength of u.chunks) {
        emit(UPDATER_DOWNLOAD_EVENT, { channel, message: { event: "Progress", data: { chunkLength } } });
      }
      if (u.downloadError) throw new Error(u.downloadError);
      emit(UPDATER_DOWNLOAD_EVENT, { channel, message: { event: "Finished" } });
      u.installed.push(offer.version);
      return null;
    },
    "plugin:process|restart": () => {
      if (f.updater.restartError) throw new Error(f.updater.restartError);
      f.updater.restarts += 1;
      return null;
    },
    "plugin:opener|open_url": (a) => {
      const url = requireString(anyArgs(a), "url", "open_url");
      if (!URL_SCOPE.some((re) => re.test(url))) throw new Error(`Not allowed to open url ${url}`);
      f.opened.push(url);
      return null;
    },
    "plugin:opener|reveal_item_in_dir": (a) => {
      const path = scoped(anyArgs(a), "path", "reveal_item_in_dir");
      if (!fs.exists(path)) throw new Error(`failed to reveal ${path}: No such file or directory (os error 2)`);
      f.revealed.push(path);
      return null;
    },

    "plugin:global-shortcut|register": (a) => {
      const shortcut = requireString(anyArgs(a), "shortcut", "register");
      const refusal = f.globalShortcuts.refuse.get(shortcut);
      if (refusal !== undefined) throw new Error(refusal);
      if (f.globalShortcuts.registered.has(shortcut)) throw new Error(`${shortcut} is already registered`);
      f.globalShortcuts.registered.add(shortcut);
      return null;
    },
    "plugin:global-shortcut|is_registered": (a) =>
      f.globalShortcuts.registered.has(requireString(anyArgs(a), "shortcut", "is_registered")),
    "plugin:global-shortcut|unregister": (a) => {
      f.globalShortcuts.registered.delete(requireString(anyArgs(a), "shortcut", "unregister"));
      return null;
    },

    "plugin:window|theme": () => f.window.theme ?? f.window.systemTheme,
    "plugin:window|set_theme": (a) => {
      if (a.theme !== null && a.theme !== "light" && a.theme !== "dark") {
        throw new Error(`invalid args \`theme\` for command \`set_theme\`: unknown variant \`${String(a.theme)}\`, expected \`light\` or \`dark\``);
      }
      f.window.theme = a.theme;
      return null;
    },
    "plugin:window|show": () => ((f.window.visible = true), null),
    "plugin:window|hide": () => ((f.window.visible = false), null),
    "plugin:window|unminimize": () => ((f.window.minimized = false), null),
    "plugin:window|set_focus": () => ((f.window.focused = true), (f.window.visible = true), null),
    "plugin:window|maximize": () => {
      f.window.maximized = true;
      resized();
      return null;
    },
    "plugin:window|unmaximize": () => {
      f.window.maximized = false;
      resized();
      return null;
    },
    "plugin:window|is_maximized": () => f.window.maximized,
    "plugin:window|is_fullscreen": () => f.window.fullscreen,
    "plugin:window|is_minimized": () => f.window.minimized,
    "plugin:window|is_visible": () => f.window.visible,
    "plugin:window|is_focused": () => f.window.focused,
    "plugin:window|title": () => f.window.title,
    "plugin:window|scale_factor": () => scaleOf(),
    "plugin:window|inner_size": () => physicalSize(f.window.size),
    "plugin:window|outer_size": () => physicalSize(f.window.size),
    "plugin:window|inner_position": () => physical(f.window.position),
    "plugin:window|outer_position": () => physical(f.window.position),
    "plugin:window|set_size": (a) => {
      f.window.size = { width: Math.round(a.width), height: Math.round(a.height) };
      resized();
      return null;
    },
    "plugin:window|set_position": (a) => {
      f.window.position = { x: Math.round(a.x), y: Math.round(a.y) };
      return null;
    },
    "plugin:window|current_monitor": () => f.window.monitor,
    "plugin:window|primary_monitor": () => f.window.monitor,
    "plugin:window|available_monitors": () => (f.window.monitor ? [f.window.monitor] : []),
    // No window manager to hand a drag to.
    "plugin:window|start_dragging": () => null,
    "plugin:window|internal_toggle_maximize": () => {
      f.window.maximized = !f.window.maximized;
      resized();
      return null;
    },
  };
  for (const [cmd, handler] of Object.entries(handlers)) handle(cmd, handler as CommandHandler);
  // The batch forms answer item by item, as the shell does.
  for (const cmd of BATCHED) {
    const one = handlers[cmd] as CommandHandler;
    handle(cmd, (args) => {
      if (!Array.isArray(args.paths) || "path" in args) return one(args);
      return args.paths.map((path: unknown) => {
        try {
          return one({ ...args, paths: undefined, path });
        } catch (error) {
          return { error: error instanceof Error ? error.message : String(error) };
        }
      });
    });
  }

  // The shell's own commands that the file-system scope depends on.
  handle("allow_paths", (args) => {
    const paths = args.paths;
    if (!Array.isArray(paths)) throw new Error("invalid args `paths` for command `allow_paths`: expected a sequence");
    for (const p of paths) scope.grant(String(p));
    return null;
  });
  handle("move_to_trash", (args) => {
    const path = requireString(args, "path", "move_to_trash");
    fs.remove(path, true);
    f.trashed.push(path);
    return null;
  });
  return f;
}

function joinParts(parts: string[]): string {
  let out = "";
  for (const part of parts) {
    if (part === "") continue;
    if (part.startsWith("/")) out = part;
    else out = out === "" || out.endsWith("/") ? out + part : `${out}/${part}`;
  }
  return out;
}

function normalizeRelative(path: string): string {
  const absolute = path.startsWith("/");
  const parts: string[] = [];
  for (const seg of path.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") {
      if (parts.length > 0 && parts.at(-1) !== "..") parts.pop();
      else if (!absolute) parts.push(seg);
    } else parts.push(seg);
  }
  const out = (absolute ? "/" : "") + parts.join("/");
  return out === "" ? "." : out;
}
