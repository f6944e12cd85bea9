import { afterEach, describe, expect, it, vi } from "vitest";

import { createWorkerPool, type WorkerBatch, type WorkerPort } from "./workerpool";

interface Answer {
  id: number;
  verdict: "ok" | "refused" | "broken";
}

/** A pool of two workers whose answers the test posts by hand. */
function handAnsweredPool(idleMs?: number) {
  const workers: { port: WorkerPort<WorkerBatch, Answer>; batches: WorkerBatch[]; terminated: boolean }[] = [];
  const pool = createWorkerPool<Answer, string[]>({
    create() {
      const worker = {
        batches: [] as WorkerBatch[],
        terminated: false,
        port: {
          onmessage: null,
          onerror: null,
          terminate: () => void (worker.terminated = true),
          postMessage: (batch: WorkerBatch) => void worker.batches.push(batch),
        } as WorkerPort<WorkerBatch, Answer>,
      };
      workers.push(worker);
      return worker.port;
    },
    size: 2,
    idleMs,
    read({ verdict }, count) {
      if (verdict === "refused") return { refused: new Error("answer was refused") };
      if (verdict === "broken") return { broken: new Error("answer was broken") };
      return { results: Array.from({ length: count }, () => "read") };
    },
    errors: { failed: "a worker failed", stopped: "the workers were stopped", none: "no worker" },
  });
  // A worker may post anything, null included, whatever the port's type says.
  const answer = (worker: number, data: Answer | null) =>
    workers[worker]?.port.onmessage?.(new MessageEvent("message", { data: data as Answer }));
  const lastId = (worker: number) => workers[worker]?.batches.at(-1)?.id ?? -1;
  return { pool, workers, answer, lastId };
}

describe("worker pool", () => {
  it("starts a worker only when every running one is busy, up to its size", async () => {
    const { pool, workers, answer, lastId } = handAnsweredPool();
    const first = pool.run(["a"]);
    answer(0, { id: lastId(0), verdict: "ok" });
    await first;
    const second = pool.run(["b"]);
    expect(workers).toHaveLength(1);
    const third = pool.run(["c"]);
    const fourth = pool.run(["d"]);
    expect(workers).toHaveLength(2);
    expect(workers.map((worker) => worker.batches.length)).toEqual([3, 1]);
    answer(0, { id: lastId(0) - 2, verdict: "ok" });
    answer(0, { id: lastId(0), verdict: "ok" });
    answer(1, { id: lastId(1), verdict: "ok" });
    await Promise.all([second, third, fourth]);
  });

  it("refuses only the call a refused answer belongs to, and ignores answers it is not waiting for", async () => {
    const { pool, answer, lastId } = handAnsweredPool();
    const first = pool.run(["a"]);
    const second = pool.run(["b", "c"]);
    answer(0, { id: lastId(0), verdict: "refused" });
    answer(1, null);
    answer(1, { id: 99, verdict: "broken" });
    answer(1, { id: lastId(1), verdict: "ok" });
    await expect(first).rejects.toThrow("answer was refused");
    await expect(second).resolves.toEqual(["read", "read"]);

    const third = pool.run(["d"]);
    answer(0, { id: lastId(0), verdict: "ok" });
    await expect(third).resolves.toEqual(["read"]);
  });

  // Every way of breaking rejects the calls waiting on every worker, stops
  // them all, and refuses later calls with the same error.
  const breakings: [string, (pool: ReturnType<typeof handAnsweredPool>) => void, string][] = [
    ["a broken answer", ({ answer, lastId }) => answer(0, { id: lastId(0), verdict: "broken" }), "answer was broken"],
    ["a worker's error", ({ workers }) => workers[1]?.port.onerror?.(new Event("error")), "a worker failed"],
    ["dispose", ({ pool }) => pool.dispose(), "the workers were stopped"],
  ];
  it.each(breakings)("breaks on %s", async (_, breakIt, text) => {
    const handle = handAnsweredPool();
    const waiting = [handle.pool.run(["a"]), handle.pool.run(["b"])];
    breakIt(handle);
    for (const call of waiting) await expect(call).rejects.toThrow(text);
    expect(handle.workers.map((worker) => worker.terminated)).toEqual([true, true]);
    await expect(handle.pool.run(["c"])).rejects.toThrow(text);
    handle.answer(1, { id: handle.lastId(1), verdict: "ok" });
  });

  describe("with an idle time", () => {
    afterEach(() => vi.useRealTimers());

    it("stops its workers once no call has waited that long, and starts new ones for the next call", async () => {
      vi.useFakeTimers();
      const { pool, workers, answer, lastId } = handAnsweredPool(1000);
      const first = pool.run(["a"]);
      const second = pool.run(["b"]);
      answer(0, { id: lastId(0), verdict: "ok" });
      await first;
      // A call still waits: nothing stops, however long it takes.
      vi.advanceTimersByTime(5000);
      expect(workers.map((worker) => worker.terminated)).toEqual([false, false]);
      answer(1, { id: lastId(1), verdict: "ok" });
      await second;

      // A call within the idle time keeps the same workers.
      vi.advanceTimersByTime(999);
      const third = pool.run(["c"]);
      answer(0, { id: lastId(0), verdict: "ok" });
      await expect(third).resolves.toEqual(["read"]);
      vi.advanceTimersByTime(999);
      expect(workers).toHaveLength(2);
      expect(workers.map((worker) => worker.terminated)).toEqual([false, false]);

      vi.advanceTimersByTime(1);
      expect(workers.map((worker) => worker.terminated)).toEqual([true, true]);
      const fourth = pool.run(["d", "e"]);
      expect(workers).toHaveLength(3);
      answer(2, { id: lastId(2), verdict: "ok" });
      await expect(fourth).resolves.toEqual(["read", "read"]);
    });

    it("stops its workers without the idle time once released and no call waits, and starts new ones for the next call", async () => {
      vi.useFakeTimers();
      const { pool, workers, answer, lastId } = handAnsweredPool(1000);
      const first = pool.run(["a"]);
      const second = pool.run(["b"]);
      pool.release();
      answer(0, { id: lastId(0), verdict: "ok" });
      await first;
      // The other call still waits: its worker keeps going.
      expect(workers.map((worker) => worker.terminated)).toEqual([false, false]);
      answer(1, { id: lastId(1), verdict: "ok" });
      await second;
      expect(workers.map((worker) => worker.terminated)).toEqual([true, true]);

      // A call after a release is served as ever, and its workers wait out the idle time again.
      const third = pool.run(["c"]);
      expect(workers).toHaveLength(3);
      answer(2, { id: lastId(2), verdict: "ok" });
      await expect(third).resolves.toEqual(["read"]);
      vi.advanceTimersByTime(999);
      expect(workers[2]?.terminated).toBe(false);
      pool.release();
      expect(workers[2]?.terminated).toBe(true);
    });

    it("settles every call that races a stop with its own answer, and none with a stopped worker's", async () => {
      vi.useFakeTimers();
      const { pool, workers, answer, lastId } = handAnsweredPool(1000);
      const first = pool.run(["a"]);
      const staleId = lastId(0);
      answer(0, { id: staleId, verdict: "ok" });
      await first;

      // A call just before the idle time ends keeps the worker; one just after gets a new one.
      vi.advanceTimersByTime(999);
      const second = pool.run(["b"]);
      vi.advanceTimersByTime(5000);
      expect(workers.map((worker) => worker.terminated)).toEqual([false]);
      answer(0, { id: lastId(0), verdict: "ok" });
      await expect(second).resolves.toEqual(["read"]);
      vi.advanceTimersByTime(1000);
      expect(workers.map((worker) => worker.terminated)).toEqual([true]);

      const third = pool.run(["c", "d"]);
      let settled = false;
      void third.then(() => (settled = true));
      // Answers the stopped worker had already posted find nothing waiting.
      answer(0, { id: staleId, verdict: "broken" });
      answer(0, { id: lastId(0), verdict: "broken" });
      await Promise.resolve();
      expect(settled).toBe(false);
      answer(1, { id: lastId(1), verdict: "ok" });
      await expect(third).resolves.toEqual(["read", "read"]);
    });
  });
});
