/**
 * The typed call of a facility command. Failures reject with a
 * `FacilityError` whose message is the shell's text, unchanged.
 */
import type { ArgsOf, BatchCommand, BatchCommands, FacilityCommand, ResultOf } from "./contract";
import { invoke } from "./core";

export class FacilityError extends Error {
  override name = "FacilityError";
}

function asError(error: unknown): Error {
  if (error instanceof Error) return error;
  return new FacilityError(typeof error === "string" ? error : JSON.stringify(error));
}

export async function call<K extends FacilityCommand>(cmd: K, args: ArgsOf<K>): Promise<ResultOf<K>> {
  try {
    return await invoke<ResultOf<K>>(cmd, args as Record<string, unknown>);
  } catch (error) {
    throw asError(error);
  }
}

/** The batch form of a command (see `BatchCommands`). */
export async function callBatch<K extends BatchCommand>(
  cmd: K,
  args: BatchCommands[K]["args"],
): Promise<BatchCommands[K]["result"]> {
  try {
    return await invoke<BatchCommands[K]["result"]>(cmd, args as Record<string, unknown>);
  } catch (error) {
    throw asError(error);
  }
}
