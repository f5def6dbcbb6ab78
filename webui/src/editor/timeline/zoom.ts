// Zoom requests from anywhere in the editor, carried out through the mounted timeline's scroll
// container: the new zoom travels as an "mq-zoom" event, and the scroll offset is set on the next
// animation frame so that the anchored moment stays in place.
import { anchoredScroll, clampZoom, fitZoom } from "@/lib/timeline";

export const zoomEvent = "mq-zoom";

let scroller: HTMLElement | null = null;

/** The mounted timeline's scroll container, or null. */
export function timelineScroller(): HTMLElement | null {
  return scroller;
}

export function registerTimelineScroller(element: HTMLElement): () => void {
  scroller = element;
  return () => {
    if (scroller === element) scroller = null;
  };
}

function currentZoom(element: HTMLElement): number {
  return Number(element.dataset.zoom) || 80;
}

function applyZoom(element: HTMLElement, requested: number, anchorX: number, anchorTime: number): void {
  const zoom = clampZoom(requested);
  element.dispatchEvent(new CustomEvent<number>(zoomEvent, { detail: zoom }));
  requestAnimationFrame(() => {
    element.scrollLeft = anchoredScroll(anchorTime, zoom, anchorX);
  });
}

/** Changes the zoom, keeping the moment under `anchorX` (default: the view's centre) in place. */
export function setTimelineZoom(zoom: number, anchorX?: number): void {
  const element = scroller;
  if (!element) return;
  const anchor = anchorX ?? element.clientWidth / 2;
  applyZoom(element, zoom, anchor, (element.scrollLeft + anchor) / currentZoom(element));
}

/** Shows the whole song from its start, with 60 px to spare. */
export function fitTimeline(duration: number): void {
  const element = scroller;
  if (!element) return;
  applyZoom(element, fitZoom(element.clientWidth, duration), 0, 0);
}
