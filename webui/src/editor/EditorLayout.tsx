// The editor's working layout: sidebar, preview and inspector over a resizable bottom panel of
// track headers, timeline and zoom column.
import { useRef, useState, type PointerEvent } from "react";
import { mergeClassNames } from "@/lib/classNames";
import { bottomPanelInitial, resizedPanelHeight } from "./editorRules";
import { Inspector } from "./Inspector";
import { MediaHost } from "./MediaHost";
import { PreviewPane, Timeline, TrackHeaders, ZoomMeterColumn } from "./panels";
import { ProjectSidebar } from "./ProjectSidebar";

const divider = "bg-border";

export function EditorLayout() {
  const [height, setHeight] = useState(bottomPanelInitial);
  const [dragging, setDragging] = useState(false);
  const press = useRef<{ y: number; height: number } | null>(null);

  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    press.current = { y: e.clientY, height };
    setDragging(true);
  };
  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (p) setHeight(resizedPanelHeight(p.height, e.clientY - p.y, window.innerHeight));
  };
  const onUp = () => {
    press.current = null;
    setDragging(false);
  };

  return (
    <div
      data-slot="editor-layout"
      className="grid h-full w-full bg-background"
      style={{ gridTemplateColumns: "300px 1px minmax(0, 1fr) 1px 272px", gridTemplateRows: `minmax(0, 1fr) 1px ${height}px` }}
    >
      <MediaHost />
      <ProjectSidebar />
      <div className={divider} />
      <main className="min-h-0 min-w-0"><PreviewPane /></main>
      <div className={divider} />
      <Inspector />
      <div className={mergeClassNames("group relative col-span-5", dragging ? "bg-primary" : "bg-border")}>
        <div
          data-slot="panel-resize"
          className="absolute inset-x-0 -top-1 z-10 h-2 cursor-row-resize touch-none peer"
          onPointerDown={onDown}
          onPointerMove={onMove}
          onPointerUp={onUp}
          onPointerCancel={onUp}
        />
        <div className="pointer-events-none absolute inset-0 peer-hover:bg-primary" />
      </div>
      <TrackHeaders />
      <div className={divider} />
      <div className="min-h-0 min-w-0"><Timeline /></div>
      <div className={divider} />
      <ZoomMeterColumn />
    </div>
  );
}
