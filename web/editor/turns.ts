/**
 * Running work later on the script thread without holding up input or
 * painting: in a task of its own soon, or once a frame has been painted.
 */

/**
 * Runs `run` in a task of its own soon, letting input and painting in
 * between. A message costs no wait; nested timers are held back 4 ms each.
 */
export const nextTurn: (run: () => void) => void = (() => {
  if (typeof MessageChannel !== "function") return (run) => void setTimeout(run, 0);
  const channel = new MessageChannel();
  const waiting: Array<() => void> = [];
  channel.port1.onmessage = () => waiting.shift()?.();
  return (run) => {
    waiting.push(run);
    channel.port2.postMessage(null);
  };
})();

/**
 * Runs `task` once the next frame has been painted and handed on: after the
 * frame that follows it was painted too, so that the task's long layout
 * keeps nothing of the first frame off the screen. Gives the canceller.
 */
export function afterNextPaint(task: () => void): () => void {
  let cancelled = false;
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(() => {
      nextTurn(() => {
        if (!cancelled) task();
      });
    });
  });
  return () => {
    cancelled = true;
    cancelAnimationFrame(frame);
  };
}
