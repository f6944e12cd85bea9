/**
 * The cache of short-lived sync tokens of one connection: a token is reused
 * while it expires more than the margin from now, and forgotten after every
 * close of the connection's socket.
 */
import type { SyncToken } from "./records";

export interface SyncTokenCacheOptions {
  mint: (workspaceId: string) => Promise<SyncToken>;
  now?: () => number;
  refreshMarginMs?: number;
}

export class SyncTokenCache {
  private readonly tokens = new Map<string, SyncToken>();
  private readonly mint: (workspaceId: string) => Promise<SyncToken>;
  private readonly now: () => number;
  private readonly refreshMarginMs: number;

  constructor(options: SyncTokenCacheOptions) {
    this.mint = options.mint;
    this.now = options.now ?? Date.now;
    this.refreshMarginMs = options.refreshMarginMs ?? 15000;
  }

  async getToken(workspaceId: string): Promise<string> {
    const cached = this.tokens.get(workspaceId);
    if (cached && cached.expiresAt - this.now() > this.refreshMarginMs) return cached.token;
    const minted = await this.mint(workspaceId);
    // Overlapping calls both mint; the answer that arrives last stays.
    this.tokens.set(workspaceId, minted);
    return minted.token;
  }

  invalidate(workspaceId: string): void {
    this.tokens.delete(workspaceId);
  }
}
