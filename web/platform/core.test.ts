import { describe, expect, it } from "vitest";
import { createFakeShell } from "./fake";
import { createInternals, TEXT_BODY_THRESHOLD, UNPAIRED_SURROGATE_ERROR } from "./injected/internals";

describe("command bridge", () => {
  it("resolves with the result and rejects with the bare error text", async () => {
    const shell = createFakeShell();
    shell.handle("echo", (args) => args.value);
    shell.handle("fail", () => {
      throw new Error("forbidden path: /etc/passwd");
    });
    await expect(shell.internals.invoke("echo", { value: [1, "ü"] })).resolves.toEqual([1, "ü"]);
    await expect(shell.internals.invoke("fail")).rejects.toBe("forbidden path: /etc/passwd");
    await expect(shell.internals.invoke("nope")).rejects.toBe("Command nope not found");
    expect(shell.calls.map((c) => c.cmd)).toEqual(["echo", "fail", "nope"]);
  });

  it("reads text the shell escaped to ASCII as the text itself", async () => {
    const replies = [
      String.raw`{"ok":true,"result":"\ud83d\udcd8 Voil\u00e0"}`,
      String.raw`{"error":"failed to read /n/\u00fc.md","ok":false}`,
    ];
    const bridge = createInternals({ postMessage: async () => replies.shift() });
    await expect(bridge.invoke("plugin:fs|read_text_file")).resolves.toBe("📘 Voilà");
    await expect(bridge.invoke("plugin:fs|read_text_file")).rejects.toBe("failed to read /n/ü.md");
  });

  it("puts the shell's key in front of every request", async () => {
    const sent: string[] = [];
    const bridge = createInternals({
      postMessage: async (message) => {
        sent.push(message);
        return '{"ok":true,"result":null}';
      },
    }, "k3y");
    await bridge.invoke("frontend_ready", { a: 1 });
    expect(sent).toEqual(['k3y{"cmd":"frontend_ready","args":{"a":1}}']);
  });

  it("posts a long save's text as UTF-8 after its request, and anything else as a message", async () => {
    const messages: string[] = [];
    const bodies: Uint8Array[] = [];
    const answer = '{"ok":true,"result":null}';
    const bridge = createInternals(
      { postMessage: async (message) => (messages.push(message), answer) },
      "k3y",
      async (body) => (bodies.push(body.slice()), answer),
    );
    const long = "é\r\n📘\u0000".padEnd(TEXT_BODY_THRESHOLD, "x");
    await bridge.invoke("plugin:fs|write_text_file", { path: "/n/a.md", data: long, options: { atomic: true } });
    await bridge.invoke("plugin:fs|write_text_file", { path: "/n/b.md", data: "short" });
    await bridge.invoke("plugin:fs|write_file", { path: "/n/c.png", data: "A".repeat(TEXT_BODY_THRESHOLD) });
    expect(bodies).toHaveLength(1);
    const text = new TextDecoder("utf-8", { ignoreBOM: true }).decode(bodies[0]);
    const newline = text.indexOf("\n");
    expect(text.slice(0, newline)).toBe('k3y{"cmd":"plugin:fs|write_text_file","args":{"path":"/n/a.md","options":{"atomic":true}}}');
    expect(text.slice(newline + 1)).toBe(long);
    expect(messages.map((m) => JSON.parse(m.slice(3)).args.path)).toEqual(["/n/b.md", "/n/c.png"]);
  });

  it("refuses to save a text with a lone surrogate, short or long, rather than write another character", async () => {
    const sent: unknown[] = [];
    const answer = '{"ok":true,"result":null}';
    const bridge = createInternals(
      { postMessage: async (message) => (sent.push(message), answer) },
      "k3y",
      async (body) => (sent.push(body), answer),
    );
    // Every kind of lone half, wherever it stands, in a save on either road.
    const broken = ["\ud800", "\udbff", "\udc00", "\udfff", "\udc00\ud800", "\ud83d📘", "📘\udcd8"];
    for (const piece of broken) {
      for (const size of [0, TEXT_BODY_THRESHOLD]) {
        for (const at of ["start", "middle", "end"] as const) {
          const filler = "x".repeat(size);
          const data = at === "start" ? piece + filler : at === "end" ? filler + piece : filler.slice(0, size / 2) + piece + filler.slice(size / 2);
          await expect(bridge.invoke("plugin:fs|write_text_file", { path: "/n/a.md", data }), `${JSON.stringify(piece)} ${size} ${at}`)
            .rejects.toBe(UNPAIRED_SURROGATE_ERROR);
        }
      }
    }
    expect(sent).toEqual([]);
    // Pairs, and other commands' texts, go as before.
    await bridge.invoke("plugin:fs|write_text_file", { path: "/n/a.md", data: "📘 \ud83d\udcd8".padEnd(TEXT_BODY_THRESHOLD, "y") });
    await bridge.invoke("plugin:fs|write_text_file", { path: "/n/a.md", data: "📘" });
    expect(sent).toHaveLength(2);
  });

  it("rejects a reply that is not the shell's JSON instead of resolving with garbage", async () => {
    const bridge = createInternals({ postMessage: async () => "{}" });
    await expect(bridge.invoke("x")).rejects.toThrow(/malformed reply/);
    const missing = createInternals(undefined);
    await expect(missing.invoke("x")).rejects.toBe("The desktop shell is not available.");
  });
});

describe("event bus", () => {

  it("delivers payloads to every listener until it unlistens, even when one throws", () => {
    const shell = createFakeShell();
    const seen: unknown[] = [];
    shell.internals.listen("tarnel://open-files", () => {
      throw new Error("broken listener");
    });
    const id = shell.internals.listen("tarnel://open-files", (e) => seen.push(e.payload));
    const original = console.error;
    console.error = () => undefined;
    try {
      shell.emit("tarnel://open-files", ["/a.md", "/b c.md"]);
      shell.internals.unlisten("tarnel://open-files", id);
      shell.emit("tarnel://open-files", ["/c.md"]);
    } finally {
      console.error = original;
    }
    expect(seen).toEqual([["/a.md", "/b c.md"]]);
  });
});

describe("local-file URLs", () => {
  it.each([
    ["/home/me/notes/pic.png", "asset://localhost/%2Fhome%2Fme%2Fnotes%2Fpic.png"],
    ["/tmp/a b/#1?.png", "asset://localhost/%2Ftmp%2Fa%20b%2F%231%3F.png"],
    ["/tmp/ü.png", "asset://localhost/%2Ftmp%2F%C3%BC.png"],
  ])("encodes %s as one path component", (path, url) => {
    expect(createInternals(undefined).convertFileSrc(path)).toBe(url);
  });
});
