/**
 * The global-shortcut manager: the stored pairs as a reactive list, their
 * registration with the shell's global-shortcut facility, and the errors of
 * the pairs that could not be registered. A press of a registered hot key
 * calls `onTrigger` with the pair as it is at that moment.
 */
import { createSignal, type Accessor } from "solid-js";
import * as globalShortcutFacility from "../../platform/global-shortcut";
import { loadShortcutPairs, saveShortcutPairs, type ShortcutPair } from "./shortcuts";
import { messageOf } from "../../platform/errors";

/** What the manager needs of the facility (`../platform/global-shortcut`). */
export interface GlobalShortcutFacility {
  register(shortcut: string, handler: (event: { state?: string }) => void): Promise<void>;
  isRegistered(shortcut: string): Promise<boolean>;
  unregister(shortcut: string): Promise<void>;
}

export interface GlobalShortcuts {
  pairs: Accessor<ShortcutPair[]>;
  /** Pair id -> why it could not be registered; only pairs whose last attempt failed. */
  errors: Accessor<ReadonlyMap<string, string>>;
  initialize(): Promise<void>;
  addPair(pair: ShortcutPair): Promise<void>;
  removePair(id: string): Promise<void>;
  removeForSource(sourceId: string): Promise<void>;
  dispose(): Promise<void>;
}

export interface GlobalShortcutsOptions {
  onTrigger: (pair: ShortcutPair) => void | Promise<void>;
  loadFacility?: () => Promise<GlobalShortcutFacility>;
}

export const NOT_REGISTERED_MESSAGE = "This shortcut could not be registered.";

export function createGlobalShortcuts(options: GlobalShortcutsOptions): GlobalShortcuts {
  const loadFacility = options.loadFacility ?? (async () => globalShortcutFacility);
  const [pairs, setPairs] = createSignal<ShortcutPair[]>([]);
  const [errors, setErrors] = createSignal<ReadonlyMap<string, string>>(new Map());
  /** Accelerator text -> id of the pair it is registered for, in registration order. */
  const registeredAccelerators = new Map<string, string>();
  let facility: GlobalShortcutFacility | undefined;
  let disposed = false;
  // Passes and removals run one after another, so two never interleave their facility calls.
  let queue: Promise<unknown> = Promise.resolve();

  function serial<T>(work: () => Promise<T>): Promise<T> {
    const run = queue.then(work, work);
    queue = run.catch(() => undefined);
    return run;
  }

  function setError(id: string, message: string | undefined): void {
    const current = errors();
    if (message === undefined ? !current.has(id) : current.get(id) === message) return;
    const next = new Map(current);
    if (message === undefined) next.delete(id);
    else next.set(id, message);
    setErrors(next);
  }

  let read = false;
  /**
   * The list, read from storage at the first use: a pair added before
   * `initialize` joins the stored pairs instead of replacing them.
   */
  function loaded(): ShortcutPair[] {
    if (!read) {
      read = true;
      setPairs(loadShortcutPairs().filePairs);
    }
    return pairs();
  }

  function store(list: ShortcutPair[]): void {
    setPairs(list);
    saveShortcutPairs({ version: 1, filePairs: list });
  }

  async function forget(accelerator: string): Promise<void> {
    const active = facility;
    // The entry goes even when unregistering fails.
    registeredAccelerators.delete(accelerator);
    if (active) await active.unregister(accelerator);
  }

  async function registerPairs(): Promise<void> {
    const active = facility;
    if (!active || disposed) return;
    const used = new Set(pairs().map((pair) => pair.accelerator));
    for (const accelerator of [...registeredAccelerators.keys()]) {
      if (!used.has(accelerator)) await forget(accelerator);
    }
    for (const pair of pairs()) {
      if (registeredAccelerators.get(pair.accelerator) === pair.id) {
        setError(pair.id, undefined);
        continue;
      }
      const id = pair.id;
      try {
        await active.register(pair.accelerator, (event) => {
          if (event.state !== undefined && event.state.toLowerCase() !== "pressed") return;
          const current = pairs().find((candidate) => candidate.id === id);
          if (current) void Promise.resolve(options.onTrigger(current)).catch(() => undefined);
        });
        if (await active.isRegistered(pair.accelerator)) {
          registeredAccelerators.set(pair.accelerator, id);
          setError(id, undefined);
        } else {
          setError(id, NOT_REGISTERED_MESSAGE);
        }
      } catch (error) {
        setError(id, messageOf(error));
      }
      if (disposed) return;
    }
  }

  async function removePair(id: string): Promise<void> {
    const pair = loaded().find((candidate) => candidate.id === id);
    store(pairs().filter((candidate) => candidate.id !== id));
    setError(id, undefined);
    await serial(async () => {
      if (pair && facility && registeredAccelerators.get(pair.accelerator) === pair.id) await forget(pair.accelerator);
      await registerPairs();
    });
  }

  return {
    pairs,
    errors,
    async initialize() {
      // Stored again at once, so an invalid stored value is replaced by an empty file.
      store(loaded());
      facility = await loadFacility();
      await serial(registerPairs);
    },
    async addPair(pair) {
      store([...loaded(), pair]);
      await serial(registerPairs);
    },
    removePair,
    async removeForSource(sourceId) {
      const ids = loaded()
        .filter((pair) => pair.sourceId === sourceId)
        .map((pair) => pair.id);
      for (const id of ids) await removePair(id);
    },
    async dispose() {
      disposed = true;
      await serial(async () => {
        for (const accelerator of [...registeredAccelerators.keys()]) await forget(accelerator);
      });
    },
  };
}
