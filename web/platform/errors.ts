/**
 * The text of a failure as the user reads it: an Error's message, the
 * message of an error object that crossed a bridge or a worker as plain
 * data, else the value as text.
 */
export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}
