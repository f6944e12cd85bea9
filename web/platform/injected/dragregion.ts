// Injected by the shell: a left-button press inside an element marked with
// `data-tarnel-drag-region` moves the window; a double click toggles
// maximize. Interactive elements keep their own clicks unless marked.
import { dragRegionDecision, onViewportScrollbar } from "./dragrules";

document.addEventListener("mousedown", (event) => {
  if (event.button !== 0 || !(event.target instanceof Element)) return;
  if (!dragRegionDecision(event.target)) return;
  const root = document.documentElement;
  const scroller = document.scrollingElement ?? root;
  const view = {
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    clientWidth: root.clientWidth,
    clientHeight: root.clientHeight,
    scrollWidth: scroller.scrollWidth,
    scrollHeight: scroller.scrollHeight,
  };
  if (onViewportScrollbar(event.clientX, event.clientY, view)) return;
  const internals = window.__TARNEL_INTERNALS__;
  if (!internals) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  const cmd = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
  internals.invoke(cmd).catch(() => {
    // Dragging is best effort; nothing to tell the user.
  });
});
