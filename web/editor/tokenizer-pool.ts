/**
 * A few tokenizer workers behind one function. Batches go to the workers in
 * turn, so the pieces of a long note are read side by side. Once a worker
 * fails (it could not start, threw, or answered nonsense), every pending
 * and later call is refused, and the caller reads on the page's thread.
 */

import type { Root } from "mdast";
import type { TokenizeAnswer, TokenizeRequest } from "./tokenizer";

/** Markdown texts to their syntax trees, one per text, in order. */
export type Tokenize = (texts: readonly string[]) => Promise<readonly Root[]>;

/** The part of a worker the pool uses. */
export interface TokenizerWorkerPort {
  postMessage(message: TokenizeRequest): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<TokenizeAnswer>) => void) | null;
  onerror: ((event: Event) => void) | null;
}

/** The path of the built tokenizer worker in the page's own files. */
export const TOKENIZER_WORKER_URL = "/workers/markdown.js";

export interface TokenizerPool {
  readonly tokenize: Tokenize;
  dispose(): void;
}

export function createTokenizerPool(create: () => TokenizerWorkerPort, size: number): TokenizerPool {
  let workers: TokenizerWorkerPort[] | undefined;
  let broken: Error | undefined;
  let next = 0;
  let nextId = 1;
  const pending = new Map<number, { resolve: (trees: readonly Root[]) => void; reject: (error: Error) => void; count: number }>();

  const fail = (error: Error) => {
    broken ??= error;
    for (const waiting of pending.values()) waiting.reject(broken);
    pending.clear();
    for (const worker of workers ?? []) worker.terminate();
    workers = [];
  };

  const start = (): TokenizerWorkerPort[] => {
    if (workers) return workers;
    workers = [];
    try {
      for (let i = 0; i < Math.max(1, Math.floor(size)); i++) {
        const worker = create();
        worker.onmessage = ({ data }) => {
          const waiting = pending.get(data?.id);
          if (!waiting) return;
          pending.delete(data.id);
          if (!Array.isArray(data.trees) || data.trees.length !== waiting.count) {
            fail(new Error(data.error ?? "A tokenizer worker answered with the wrong number of trees."));
            waiting.reject(broken ?? new Error("A tokenizer worker failed."));
            return;
          }
          waiting.resolve(data.trees);
        };
        worker.onerror = () => fail(new Error("A tokenizer worker failed."));
        workers.push(worker);
      }
    } catch (error) {
      fail(error instanceof Error ? error : new Error(String(error)));
    }
    return workers;
  };

  return {
    tokenize(texts) {
      const running = start();
      if (broken || running.length === 0) return Promise.reject(broken ?? new Error("No tokenizer worker is running."));
      const id = nextId++;
      const worker = running[next++ % running.length] as TokenizerWorkerPort;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject, count: texts.length });
        worker.postMessage({ id, texts: [...texts] });
      });
    },
    dispose() {
      fail(new Error("The tokenizer workers were stopped."));
    },
  };
}

let shared: TokenizerPool | undefined;

/** The page's tokenizer workers, started on first use: one fewer than the cores, at most three. */
export function desktopTokenizer(): Tokenize {
  shared ??= createTokenizerPool(
    () => new Worker(TOKENIZER_WORKER_URL, { type: "module", name: "markdown" }) as unknown as TokenizerWorkerPort,
    Math.max(1, Math.min(3, (navigator.hardwareConcurrency || 2) - 1)),
  );
  return shared.tokenize;
}
