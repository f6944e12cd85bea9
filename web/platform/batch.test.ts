import { describe, expect, it } from "vitest";
import { createBatcher } from "./batch";

describe("batcher", () => {
  it("keeps order, fails single items and whole batches apart, and never exceeds its limits", async () => {
    const batches: number[][] = [];
    let inFlight = 0;
    let most = 0;
    const run = createBatcher(
      async (items: number[]) => {
        batches.push(items);
        most = Math.max(most, ++inFlight);
        await new Promise((r) => setTimeout(r, 5));
        inFlight--;
        if (items.includes(-1)) throw new Error("bridge down");
        return items.map((n) => (n % 7 === 0 ? { error: `bad ${n}` } : n * 2));
      },
      (text) => new Error(text),
      { maxInFlight: 2, maxBatch: 10 },
    );
    const results = await Promise.allSettled(Array.from({ length: 50 }, (_, i) => run(i + 1)));
    expect(results[0]).toEqual({ status: "fulfilled", value: 2 });
    expect(results[6]).toMatchObject({ status: "rejected", reason: new Error("bad 7") });
    expect(results.filter((r) => r.status === "fulfilled")).toHaveLength(43);
    expect(most).toBe(2);
    expect(Math.max(...batches.map((b) => b.length))).toBe(10);
    expect(batches.flat()).toEqual(Array.from({ length: 50 }, (_, i) => i + 1));
    await expect(run(-1)).rejects.toThrow("bridge down");
  });
});
