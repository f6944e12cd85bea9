/**
 * A few tokenizer workers behind one function. Batches go to the workers in
 * turn, so the pieces of a long note are read side by side. Once a worker
 * fails (it could not start, threw, or answered nonsense), every pending
 * and later call is refused, and the caller reads on the page's thread.
 */

import { createWorkerPool, moduleWorker, workerCount, type WorkerPort } from "../platform/workerpool";
import { treesOfAnswer, type TokenizeAnswer, type TokenizeContext, type TokenizeRequest } from "./tokenizer";

/**
 * Markdown texts to their syntax trees as the editor reads them
 * (`readMarkdown`), one per text, in order, each as its JSON text (see
 * `TokenizeAnswer`); pieces of one note with the labels the whole note
 * defines.
 */
export interface Tokenize {
  (texts: readonly string[], context?: TokenizeContext): Promise<readonly string[]>;
  /** Says that no more texts are coming for now: workers stop as soon as they have answered. */
  readonly release?: () => void;
}

/** The part of a worker the pool uses. */
export type TokenizerWorkerPort = WorkerPort<TokenizeRequest, TokenizeAnswer>;

/** The path of the built tokenizer worker in the page's own files. */
export const TOKENIZER_WORKER_URL = "/workers/markdown.js";

export interface TokenizerPool {
  readonly tokenize: Tokenize;
  dispose(): void;
}

/**
 * Only long notes are read by the workers. Once they have read one, they
 * hold about 55–75 MB each (a 1 MB note open with its three workers kept:
 * about 390 MB for the app's processes, 230 MB once they stop). Started
 * afresh they read the next long note about half as fast again as when
 * warm (a 1 MB note in 6 s rather than 4 s, all after its first screen is
 * shown), which is worth less than the memory: they stop as soon as the
 * note is read (the opening releases them), and otherwise after this idle
 * time. The opening keeps them busy while it reads, so the short idle time
 * never stops them in the middle of a note.
 */
export const TOKENIZER_WORKERS_IDLE_MS = 2_000;

export function createTokenizerPool(create: () => TokenizerWorkerPort, size: number): TokenizerPool {
  const pool = createWorkerPool<TokenizeAnswer, readonly string[], TokenizeContext>({
    create,
    size,
    idleMs: TOKENIZER_WORKERS_IDLE_MS,
    read: (answer, count) => {
      const trees = treesOfAnswer(answer, count);
      return trees
        ? { results: trees }
        : { broken: new Error(answer.error ?? "A tokenizer worker answered with the wrong number of trees.") };
    },
    errors: {
      failed: "A tokenizer worker failed.",
      stopped: "The tokenizer workers were stopped.",
      none: "No tokenizer worker is running.",
    },
  });
  const tokenize: Tokenize = Object.assign((texts: readonly string[], context?: TokenizeContext) => pool.run(texts, context), {
    release: pool.release,
  });
  return { tokenize, dispose: pool.dispose };
}

let shared: TokenizerPool | undefined;

/** The page's tokenizer workers, started on first use. */
export function desktopTokenizer(): Tokenize {
  shared ??= createTokenizerPool(moduleWorker(TOKENIZER_WORKER_URL, "markdown"), workerCount());
  return shared.tokenize;
}
