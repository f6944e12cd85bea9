/** A local-storage stand-in for unit tests that run in Node. */
import type { KeyValueStorage } from "../state";

export interface MemoryStorage extends KeyValueStorage {
  values: Map<string, string>;
}

export function createMemoryStorage(initial: Record<string, string> = {}): MemoryStorage {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, value) => void values.set(key, value),
    removeItem: (key) => void values.delete(key),
  };
}
