/** The tokenizer worker: request `{id, texts}`, answer `{id, trees}` (see `tokenizer.ts`, `reading.ts`). */
import { answerTokenizeRequest } from "./reading";
import type { TokenizeRequest } from "./tokenizer";

const scope = globalThis as unknown as { onmessage: unknown; postMessage(value: unknown): void };
scope.onmessage = (event: MessageEvent<TokenizeRequest>) => scope.postMessage(answerTokenizeRequest(event.data));
