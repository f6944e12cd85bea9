import { describe, expect, it } from "vitest";

import { createMetadataWorkerPool, type MetadataWorkerPort } from "./metadata-pool";
import { answerMetadataRequest, type MetadataAnswer, type MetadataRequest } from "./metadata-worker";
import { indexedMetadataOf } from "./note-metadata";

/** Workers that answer on the next turn as the real one does, unless told to fail or to garble. */
function fakeWorkers(mode: "answer" | "fail" | "garble" = "answer") {
  const started: { requests: MetadataRequest[]; terminated: boolean }[] = [];
  const create = (): MetadataWorkerPort => {
    const record = { requests: [] as MetadataRequest[], terminated: false };
    started.push(record);
    const port: MetadataWorkerPort = {
      onmessage: null,
      onerror: null,
      terminate: () => void (record.terminated = true),
      postMessage(request) {
        record.requests.push(request);
        setTimeout(() => {
          if (mode === "fail") port.onerror?.(new Event("error"));
          else {
            const answer: MetadataAnswer = answerMetadataRequest(request);
            if (mode === "garble") answer.results = answer.results.slice(1);
            port.onmessage?.(new MessageEvent("message", { data: answer }));
          }
        }, 0);
      },
    };
    return port;
  };
  return { create, started };
}

const note = "---\nicon: 🚀\naliases: [R]\n---\nBody #launch\n";

describe("the metadata workers", () => {
  it("answer what the page's own extraction gives, handing batches to the workers in turn", async () => {
    const { create, started } = fakeWorkers();
    const pool = createMetadataWorkerPool(create, 2);
    const answers = await Promise.all([pool.extract([note, "#a"]), pool.extract(["#b"]), pool.extract([])]);
    expect(answers[0]).toEqual([indexedMetadataOf(note), indexedMetadataOf("#a")]);
    expect(answers[1]).toEqual([{ aliases: [], person: false, tags: ["b"] }]);
    expect(answers[2]).toEqual([]);
    expect(started.map((worker) => worker.requests.length)).toEqual([2, 1]);
  });

  it("hand a batch to an idle worker rather than queue it behind a busy one", async () => {
    const held: { port: MetadataWorkerPort; request: MetadataRequest }[][] = [];
    const pool = createMetadataWorkerPool(() => {
      const requests: { port: MetadataWorkerPort; request: MetadataRequest }[] = [];
      held.push(requests);
      const port: MetadataWorkerPort = {
        onmessage: null,
        onerror: null,
        terminate() {},
        postMessage: (request) => void requests.push({ port, request }),
      };
      return port;
    }, 2);
    const answer = (worker: number) => {
      const { port, request } = held[worker]?.shift() ?? {};
      if (port && request) port.onmessage?.(new MessageEvent("message", { data: answerMetadataRequest(request) }));
    };
    const slow = pool.extract(["#slow"]);
    const quick = pool.extract(["#quick"]);
    answer(1);
    await quick;
    // The first worker is still busy: the next batch goes to the second again.
    const next = pool.extract(["#next"]);
    expect(held.map((requests) => requests.length)).toEqual([1, 1]);
    answer(1);
    answer(0);
    expect(await next).toEqual([{ aliases: [], person: false, tags: ["next"] }]);
    expect(await slow).toEqual([{ aliases: [], person: false, tags: ["slow"] }]);
  });

  it("refuses everything once a worker fails, so the index extracts on its own thread", async () => {
    const { create, started } = fakeWorkers("fail");
    const pool = createMetadataWorkerPool(create, 2);
    await expect(pool.extract(["#a"])).rejects.toThrow("A metadata worker failed.");
    await expect(pool.extract(["#b"])).rejects.toThrow("A metadata worker failed.");
    expect(started.every((worker) => worker.terminated)).toBe(true);

    const throwing = createMetadataWorkerPool(() => {
      throw new Error("workers are not allowed here");
    }, 2);
    await expect(throwing.extract(["#a"])).rejects.toThrow("workers are not allowed here");
  });

  it("refuses an answer of the wrong length", async () => {
    const pool = createMetadataWorkerPool(fakeWorkers("garble").create, 1);
    await expect(pool.extract(["#a", "#b"])).rejects.toThrow("wrong number of results");
  });
});
