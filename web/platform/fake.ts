/**
 * An in-memory stand-in for the desktop shell, for unit and page tests. It
 * speaks the same JSON messages as the real shell, so the bridge code under
 * test is the code that ships.
 */
import { createInternals, type Internals } from "./injected/internals";

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  internals: Internals;
  /** Answers `cmd` with `handler`; a thrown value becomes the error text. */
  handle(cmd: string, handler: CommandHandler): void;
  /** Sends a shell event to the page. */
  emit(event: string, payload: unknown): void;
  /** Every command received, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
}

export function createFakeShell(): FakeShell {
  const handlers = new Map<string, CommandHandler>();
  const calls: FakeShell["calls"] = [];

  const internals = createInternals({
    async postMessage(message: string) {
      const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
      calls.push({ cmd, args });
      const handler = handlers.get(cmd);
      if (!handler) return JSON.stringify({ ok: false, error: `Command ${cmd} not found` });
      try {
        return JSON.stringify({ ok: true, result: (await handler(args)) ?? null });
      } catch (error) {
        return JSON.stringify({ ok: false, error: error instanceof Error ? error.message : String(error) });
      }
    },
  });

  return {
    internals,
    calls,
    handle: (cmd, handler) => void handlers.set(cmd, handler),
    emit: (event, payload) => internals.dispatch(event, JSON.stringify(payload)),
  };
}

/** Installs a fake shell as the page's bridge and returns it. */
export function installFakeShell(): FakeShell {
  const shell = createFakeShell();
  Object.defineProperty(window, "__TARNEL_INTERNALS__", { value: shell.internals, configurable: true });
  return shell;
}
