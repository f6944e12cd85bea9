/**
 * The sync worker: one linked folder's repository, documents and session,
 * off the page's main thread (see worker-core.ts).
 */
import type { ChannelPort } from "./channel";
import { serveWorkspaceSync } from "./worker-core";

serveWorkspaceSync(self as unknown as ChannelPort);
