import { describe, expect, it } from "vitest";
import { mapConcurrently } from "./slices";
import { deferred } from "../platform/test-deferred";

describe("mapConcurrently", () => {
  it("keeps at most the limit under way and answers in the items' order", async () => {
    const gates = Array.from({ length: 7 }, deferred);
    let running = 0;
    let most = 0;
    const started: number[] = [];
    const result = mapConcurrently([0, 1, 2, 3, 4, 5, 6], 3, async (n) => {
      started.push(n);
      running += 1;
      most = Math.max(most, running);
      await gates[n]!.promise;
      running -= 1;
      return n * 10;
    });
    await Promise.resolve();
    expect(started).toEqual([0, 1, 2]);
    // Finishing out of order frees a lane for the next item.
    for (const n of [2, 0, 1, 5, 3, 4, 6]) {
      gates[n]!.resolve();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    expect(await result).toEqual([0, 10, 20, 30, 40, 50, 60]);
    expect(most).toBe(3);
  });

  it("starts nothing new after a failure and throws the first error once the others settled", async () => {
    const started: number[] = [];
    const settled: number[] = [];
    const failing = mapConcurrently([0, 1, 2, 3, 4, 5], 2, async (n) => {
      started.push(n);
      await new Promise((resolve) => setTimeout(resolve, n === 1 ? 0 : 5));
      settled.push(n);
      if (n === 1) throw new Error("unavailable");
      return n;
    });
    await expect(failing).rejects.toThrow("unavailable");
    expect(started).toEqual([0, 1]);
    expect(settled).toEqual([1, 0]);
    expect(await mapConcurrently([], 4, async () => 1)).toEqual([]);
  });
});
