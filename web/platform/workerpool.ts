/**
 * A few workers behind one batch function. Each call posts `{id, texts}` to
 * the worker with the fewest calls pending (among equals, the next in turn)
 * and settles when the answer with that id comes back. A worker starts only
 * when a call finds every running one busy, up to the pool's size: each is a
 * thread with a script engine and heap of its own, tens of megabytes once it
 * has worked. When the pool is given an idle time, the workers stop once no
 * call has waited for that long; the next call starts them again. Once the pool breaks (a worker
 * could not start, threw, or answered in a way its kind calls broken),
 * every pending and later call is refused with the error that broke it, and
 * the workers are stopped.
 */

/** One batch of texts, as a pool's workers receive it. */
export interface WorkerBatch<Context = never> {
  id: number;
  texts: string[];
  /** What the call gives for reading every text of the batch, where it gives anything. */
  context?: Context;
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

export interface WorkerPoolOptions<Answer, Results, Context = never> {
  /** Starts one worker; a throw breaks the pool with what was thrown. */
  create: () => WorkerPort<WorkerBatch<Context>, Answer>;
  /** The most workers running at once; at least one. */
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

export interface WorkerPool<Results, Context = never> {
  run(texts: readonly string[], context?: Context): Promise<Results>;
  /**
   * Stops the workers as soon as no call waits, without the idle time: for
   * a caller that knows it has nothing more for them. A later call starts
   * them again.
   */
  release(): void;
  /** Stops the workers; pending and later calls are refused. */
  dispose(): void;
}

interface Pending<Results> {
  resolve: (results: Results) => void;
  reject: (error: Error) => void;
  count: number;
}

export function createWorkerPool<Answer extends { readonly id: number }, Results, Context = never>(
  options: WorkerPoolOptions<Answer, Results, Context>,
): WorkerPool<Results, Context> {
  const { create, read, errors, idleMs } = options;
  const size = Math.max(1, Math.floor(options.size));
  // The running workers, started one at a time as calls find every one busy.
  let workers: WorkerPort<WorkerBatch<Context>, Answer>[] = [];
  let idleTimer: ReturnType<typeof setTimeout> | undefined;
  let broken: Error | undefined;
  /** Whether the workers stop once the calls now waiting have settled (`release`). */
  let releasing = false;
  let next = 0;
  // Calls pending per worker: a batch waits behind another only when every worker is busy.
  let loads: number[] = [];
  // Ids are never reused, so a late answer of a stopped worker settles no later call.
  let nextId = 1;
  const pending = new Map<number, Pending<Results>>();

  function stopTimer(): void {
    if (idleTimer !== undefined) clearTimeout(idleTimer);
    idleTimer = undefined;
  }

  function stopWorkers(): void {
    for (const worker of workers) worker.terminate();
    workers = [];
    loads = [];
    next = 0;
  }

  /** After a call settles: with nothing left waiting, the workers stop once the idle time has passed. */
  function settled(): void {
    if (broken || pending.size > 0) return;
    if (releasing) {
      releasing = false;
      stopTimer();
      stopWorkers();
      return;
    }
    if (idleMs === undefined) return;
    stopTimer();
    idleTimer = setTimeout(() => {
      idleTimer = undefined;
      if (broken || pending.size > 0) return;
      stopWorkers();
    }, idleMs);
  }

  function fail(error: Error): void {
    stopTimer();
    broken ??= error;
    for (const waiting of pending.values()) waiting.reject(broken);
    pending.clear();
    stopWorkers();
  }

  /** Starts one more worker; false when it could not start, which breaks the pool. */
  function startOne(): boolean {
    let worker: WorkerPort<WorkerBatch<Context>, Answer>;
    try {
      worker = create();
    } catch (error) {
      fail(error instanceof Error ? error : new Error(String(error)));
      return false;
    }
    const place = workers.length;
    worker.onmessage = ({ data }) => {
      // The answer is whatever the worker posted, null included.
      const waiting = pending.get(data?.id);
      if (!waiting) return;
      pending.delete(data.id);
      loads[place] = (loads[place] ?? 1) - 1;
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
    loads.push(0);
    return true;
  }

  /** The least busy running worker (among equals, the next in turn); a new one when all are busy and there is room. */
  function choose(): number | undefined {
    let chosen: number | undefined;
    for (let k = 0; k < workers.length; k++) {
      const candidate = (next + k) % workers.length;
      if (chosen === undefined || (loads[candidate] ?? 0) < (loads[chosen] ?? 0)) chosen = candidate;
    }
    if ((chosen === undefined || (loads[chosen] ?? 0) > 0) && workers.length < size && startOne()) {
      chosen = workers.length - 1;
    }
    return broken ? undefined : chosen;
  }

  return {
    run(texts, context) {
      stopTimer();
      releasing = false;
      const chosen = broken ? undefined : choose();
      const worker = chosen === undefined ? undefined : workers[chosen];
      if (chosen === undefined || !worker) return Promise.reject(broken ?? new Error(errors.none));
      const id = nextId++;
      next = chosen + 1;
      loads[chosen] = (loads[chosen] ?? 0) + 1;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject, count: texts.length });
        worker.postMessage(context === undefined ? { id, texts: [...texts] } : { id, texts: [...texts], context });
      });
    },
    release() {
      releasing = true;
      settled();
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

/** How many workers a page's pool runs: one fewer than the cores, at most `limit` (three unless told). */
export function workerCount(limit = 3): number {
  return Math.max(1, Math.min(limit, (navigator.hardwareConcurrency || 2) - 1));
}
