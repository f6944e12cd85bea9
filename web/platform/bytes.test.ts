import { describe, expect, it } from "vitest";
import { bytesFromBase64, bytesToBase64 } from "./bytes";

describe("base64 on the bridge", () => {
  it("round-trips every byte value and lengths across the chunk size", () => {
    for (const length of [0, 1, 2, 3, 255, 0x8000 + 7]) {
      const bytes = Uint8Array.from({ length }, (_, i) => (i * 131 + 7) % 256);
      const text = bytesToBase64(bytes);
      expect(text).toBe(Buffer.from(bytes).toString("base64"));
      expect(bytesFromBase64(text)).toEqual(bytes);
    }
  });
});
