/**
 * A few workers behind one batch function. Each call posts `{id, texts}` to
 * the next worker in turn and settles when the answer with that id comes
 * back. The workers start on the first call and, when the pool is given an
 * idle time, stop once no call has waited for that long (an idle worker
 * keeps its whole script heap); the next call starts them again. Once the pool breaks (a worker
 * could not start, threw, or answered in a way its kind calls broken),
 * every pending and later call is refused with the error that broke it, and
 * the workers are stopped.
 */

/** One batch of texts, as a pool's workers receive it. */
export interface WorkerBatch {
  id: number;
  texts: string[];
}

/** The part of a worker a pool uses. */
export interface WorkerPort<Request, Answer> {
  postMessage(message: Request): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<Answer>) => void) | null;
  onerror: ((event: Event) => void) | null;
}

/**
 * What one answer gives its call: its results; or an error that refuses
 * this call only; or one that breaks the pool.
 */
export type WorkerReading<Results> = { results: Results } | { refused: Error } | { broken: Error };

export interface WorkerPoolOptions<Answer, Results> {
  /** Starts one worker; a throw breaks the pool with what was thrown. */
  create: () => WorkerPort<WorkerBatch, Answer>;
  /** How many workers to start; at least one. */
  size: number;
  /** Ms without a waiting call after which the workers stop; without it they run until the pool is disposed. */
  idleMs?: number;
  /** Reads the answer to a batch of `count` texts. */
  read: (answer: Answer, count: number) => WorkerReading<Results>;
  /** The texts of the pool's own errors. */
  errors: {
    /** A worker reported an error. */
    failed: string;
    /** The pool was disposed. */
    stopped: string;
    /** No worker is left to take a call. */
    none: string;
  };
}

export interface WorkerPool<Results> {
  run(texts: readonly string[]): Promise<Results>;
  /** Stops the workers; pending and later calls are refused. */
  dispose(): void;
}

interface Pending<Results> {
  resolve: (results: Results) => void;
  reject: (error: Error) => void;
  count: number;
}

export function createWorkerPool<Answer extends { readonly id: number }, Results>(
  options: WorkerPoolOptions<Answer, Results>,
): WorkerPool<Results> {
  const { create, size, read, errors, idleMs } = options;
  let workers: WorkerPort<WorkerBatch, Answer>[] | undefined;
  let idleTimer: ReturnType<typeof setTimeout> | undefined;
  let broken: Error | undefined;
  let next = 0;
  let nextId = 1;
  const pending = new Map<number, Pending<Results>>();

  function stopTimer(): void {
    if (idleTimer !== undefined) clearTimeout(idleTimer);
    idleTimer = undefined;
  }

  /** After a call settles: with nothing left waiting, the workers stop once the idle time has passed. */
  function settled(): void {
    if (idleMs === undefined || broken || pending.size > 0) return;
    stopTimer();
    idleTimer = setTimeout(() => {
      idleTimer = undefined;
      if (broken || pending.size > 0) return;
      for (const worker of workers ?? []) worker.terminate();
      workers = undefined;
    }, idleMs);
  }

  function fail(error: Error): void {
    stopTimer();
    broken ??= error;
    for (const waiting of pending.values()) waiting.reject(broken);
    pending.clear();
    for (const worker of workers ?? []) worker.terminate();
    workers = [];
  }

  function start(): WorkerPort<WorkerBatch, Answer>[] {
    if (workers) return workers;
    workers = [];
    try {
      for (let i = 0; i < Math.max(1, Math.floor(size)); i++) {
        const worker = create();
        worker.onmessage = ({ data }) => {
          // The answer is whatever the worker posted, null included.
          const waiting = pending.get(data?.id);
          if (!waiting) return;
          pending.delete(data.id);
          const reading = read(data, waiting.count);
          if ("results" in reading) waiting.resolve(reading.results);
          else if ("refused" in reading) waiting.reject(reading.refused);
          else {
            fail(reading.broken);
            waiting.reject(broken ?? reading.broken);
          }
          settled();
        };
        worker.onerror = () => fail(new Error(errors.failed));
        workers.push(worker);
      }
    } catch (error) {
      fail(error instanceof Error ? error : new Error(String(error)));
    }
    return workers;
  }

  return {
    run(texts) {
      stopTimer();
      const running = start();
      if (broken || running.length === 0) return Promise.reject(broken ?? new Error(errors.none));
      const id = nextId++;
      const worker = running[next++ % running.length] as WorkerPort<WorkerBatch, Answer>;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject, count: texts.length });
        worker.postMessage({ id, texts: [...texts] });
      });
    },
    dispose() {
      fail(new Error(errors.stopped));
    },
  };
}

/** Starts the built module worker at `url`, named `name` in the debugger. */
export function moduleWorker<Request, Answer>(url: string, name: string): () => WorkerPort<Request, Answer> {
  return () => new Worker(url, { type: "module", name }) as unknown as WorkerPort<Request, Answer>;
}

/** How many workers a page's pool runs: one fewer than the cores, at most three. */
export function workerCount(): number {
  return Math.max(1, Math.min(3, (navigator.hardwareConcurrency || 2) - 1));
}
