// The inspector: the design tab edits every field of the open project's style; the export tab
// hosts the export panels.
import { useAtomValue } from "jotai";
import {
  AlignCenter, AlignLeft, AlignRight, ArrowDownToLine, ArrowUpToLine, Bold, FoldVertical, Type,
} from "lucide-react";
import { useState } from "react";
import { formatPercent } from "@/lib/controls";
import { mergeClassNames } from "@/lib/classNames";
import type { Style, StyleGroup } from "@/lib/schema";
import { currentProjectAtom, editorStore, setStyle, updateProject } from "@/lib/state";
import { Checkbox, ColorField, FieldRow, InspectorSection, NumberField, SegmentedControl, SelectField, Slider } from "./controls";
import { FontPicker } from "./FontPicker";
import { VideoExportPanel } from "./panels";

const neutrals = ["#ffffff", "#e5e5e5", "#a3a3a3", "#404040", "#171717", "#000000"];
const multiplier = (v: number) => `${v.toFixed(2)}×`;
const whole = (v: number) => String(Math.round(v));

/** The swatches of a colour field: the palette, then the neutrals, each text once. */
export function swatchesOf(palette: readonly string[], unique = true): string[] {
  const all = [...palette, ...neutrals];
  return unique ? all.filter((c, i) => all.indexOf(c) === i) : all;
}

const layoutOptions = [
  { value: "scroll", label: "Scroll", hint: "Rolling stack" },
  { value: "classic", label: "Classic", hint: "Two lines" },
  { value: "duet", label: "Duet", hint: "Staggered" },
  { value: "single", label: "Single", hint: "One line" },
  { value: "reveal", label: "Reveal", hint: "Word by word" },
  { value: "word", label: "Word", hint: "Giant word" },
] as const;
const highlightOptions = [
  { value: "wipe", label: "Wipe", hint: "Sweeps through" },
  { value: "fade", label: "Fade", hint: "Lights up" },
  { value: "pop", label: "Pop", hint: "Bounces" },
  { value: "box", label: "Box", hint: "Highlighter" },
  { value: "underline", label: "Underline", hint: "Follows voice" },
] as const;
const caseOptions = [
  { value: "none", label: "As written" },
  { value: "lower", label: "lowercase" },
  { value: "upper", label: "UPPERCASE" },
  { value: "title", label: "Title-Case" },
  { value: "sentence", label: "Sentence-case" },
] as const;
const visualizerOptions = [
  ["ring", "Ring"], ["bars", "Bars"], ["blocks", "Blocks"], ["line", "Line"], ["wave", "Wave"], ["orb", "Orb"],
  ["halo", "Halo"], ["pulse", "Pulse"], ["dots", "Dots"], ["constellation", "Stars"], ["ribbon", "Silk"], ["rain", "Rain"],
  ["horizon", "Horizon"], ["badge", "Badge"], ["none", "None"],
].map(([value, label]) => ({ value: value as Style["visualizer"]["kind"], label }));
const effectRows: [keyof Style["effects"], string][] = [
  ["ambience", "Ambient glow"], ["particles", "Particles"], ["lightning", "Lightning"], ["pulse", "Bass zoom"],
  ["shake", "Camera shake"], ["vignette", "Vignette"], ["grain", "Film grain"], ["letterbox", "Cinema bars"],
  ["ball", "Bouncing ball"], ["countdown", "Countdown"],
];
const positionItems = [
  { value: "top", label: "Top", icon: <ArrowUpToLine /> },
  { value: "center", label: "Middle", icon: <FoldVertical /> },
  { value: "bottom", label: "Bottom", icon: <ArrowDownToLine /> },
] as const;
const alignItems = [
  { value: "left", label: "Align left", icon: <AlignLeft /> },
  { value: "center", label: "Align center", icon: <AlignCenter /> },
  { value: "right", label: "Align right", icon: <AlignRight /> },
] as const;

function Pair({ children, second }: { children: React.ReactNode; second?: string }) {
  return <div className="grid gap-2" style={{ gridTemplateColumns: second ?? "1fr 1fr" }}>{children}</div>;
}

function DesignTab({ style, mode, hasImage }: { style: Style; mode: "audio" | "video"; hasImage: boolean }) {
  const set = <G extends StyleGroup, F extends keyof Style[G]>(g: G, f: F) => (v: Style[G][F]) => setStyle(g, f, v);
  const { text, intro, visualizer, background, effects, palette } = style;
  const swatches = swatchesOf(palette);
  const video = mode === "video";
  return (
    <>
      <InspectorSection title="Lyrics">
        <FieldRow label="Font"><FontPicker value={text.font} onChange={(f) => f !== null && setStyle("text", "font", f)} /></FieldRow>
        <FieldRow label="Fallback"><FontPicker value={text.fallback} onChange={set("text", "fallback")} emptyLabel="None" /></FieldRow>
        <FieldRow label="Type">
          <Pair>
            <NumberField icon={<Bold />} hint="Weight" value={text.weight} onChange={set("text", "weight")} min={100} max={900} step={100} />
            <NumberField icon={<Type />} hint="Size" value={text.size} onChange={set("text", "size")} min={16} max={160} step={1} />
          </Pair>
        </FieldRow>
        <FieldRow label="Spacing"><Slider aria-label="Spacing" value={text.lineHeight} onChange={set("text", "lineHeight")} min={1} max={3} step={0.05} format={multiplier} /></FieldRow>
        <FieldRow label="Layout"><SelectField aria-label="Layout" value={text.layout} onChange={set("text", "layout")} options={layoutOptions} /></FieldRow>
        <FieldRow label="Place">
          <Pair>
            <SegmentedControl value={text.position} onChange={set("text", "position")} items={positionItems} />
            <SegmentedControl value={text.align} onChange={set("text", "align")} items={alignItems} />
          </Pair>
        </FieldRow>
        <FieldRow label="Highlight"><SelectField aria-label="Highlight" value={text.highlight} onChange={set("text", "highlight")} options={highlightOptions} /></FieldRow>
        <FieldRow label=""><Checkbox checked={text.onlyWhileSinging} onChange={set("text", "onlyWhileSinging")} label="Only show lyrics while singing" /></FieldRow>
      </InspectorSection>

      <InspectorSection title="Fill">
        <FieldRow label="Sung">
          <SegmentedControl value={text.gradient ? "palette" : "solid"} onChange={(v) => setStyle("text", "gradient", v === "palette")}
            items={[{ value: "palette", label: "Palette" }, { value: "solid", label: "Solid" }]} />
        </FieldRow>
        {!text.gradient ? <FieldRow label=""><ColorField color={text.sung} onChange={set("text", "sung")} swatches={swatches} /></FieldRow> : null}
        <FieldRow label="Unsung">
          <ColorField color={text.idle} onChange={set("text", "idle")} opacity={text.idleOpacity} onOpacity={set("text", "idleOpacity")} swatches={swatches} />
        </FieldRow>
        <FieldRow label="Outline">
          <Pair second="1fr 72px">
            <ColorField color={text.strokeColor} onChange={set("text", "strokeColor")} swatches={swatches} />
            <NumberField label="W" hint="Outline width" value={text.stroke} onChange={set("text", "stroke")} min={0} max={12} step={0.5} />
          </Pair>
        </FieldRow>
        <FieldRow label="Sung edge"><ColorField color={text.sungStroke ?? text.strokeColor} onChange={set("text", "sungStroke")} swatches={swatches} /></FieldRow>
        <FieldRow label="Shadow"><Slider aria-label="Shadow" value={text.shadow} onChange={set("text", "shadow")} min={0} max={40} step={1} format={whole} /></FieldRow>
        <FieldRow label="Glow"><Slider aria-label="Glow" value={text.glow} onChange={set("text", "glow")} min={0} max={40} step={1} format={whole} /></FieldRow>
        <FieldRow label="Backing"><Slider aria-label="Backing" value={text.plate} onChange={set("text", "plate")} min={0} max={1} step={0.01} format={formatPercent} /></FieldRow>
      </InspectorSection>

      <InspectorSection title="Romanization">
        <FieldRow label=""><Checkbox checked={text.roman} onChange={set("text", "roman")} label="Show romanized line" /></FieldRow>
        {text.roman ? (
          <>
            <FieldRow label="Font"><FontPicker value={text.romanFont} onChange={set("text", "romanFont")} emptyLabel="Figtree (default)" /></FieldRow>
            <FieldRow label="Type">
              <Pair>
                <NumberField icon={<Bold />} hint="Weight" value={text.romanWeight} onChange={set("text", "romanWeight")} min={100} max={900} step={100} />
                <SegmentedControl value={text.romanItalic ? "italic" : "regular"} onChange={(v) => setStyle("text", "romanItalic", v === "italic")}
                  items={[{ value: "regular", label: "Regular" }, { value: "italic", label: "Italic" }]} />
              </Pair>
            </FieldRow>
            <FieldRow label="Tracking"><Slider aria-label="Tracking" value={text.romanTracking} onChange={set("text", "romanTracking")} min={-0.1} max={0.5} step={0.01} format={formatPercent} /></FieldRow>
            <FieldRow label="Size"><Slider aria-label="Size" value={text.romanScale} onChange={set("text", "romanScale")} min={0.3} max={1} step={0.01} format={formatPercent} /></FieldRow>
            <FieldRow label="Case"><SelectField aria-label="Case" value={text.romanCase} onChange={set("text", "romanCase")} options={caseOptions} /></FieldRow>
            <FieldRow label="Unsung"><ColorField color={text.romanIdle ?? text.idle} onChange={set("text", "romanIdle")} swatches={swatches} /></FieldRow>
          </>
        ) : null}
      </InspectorSection>

      <InspectorSection title="Intro title">
        <FieldRow label=""><Checkbox checked={effects.intro} onChange={set("effects", "intro")} label="Play intro & outro" /></FieldRow>
        {effects.intro ? (
          <>
            <FieldRow label="Font"><FontPicker value={intro.font} onChange={set("intro", "font")} emptyLabel={`${text.font} (lyrics)`} /></FieldRow>
            <FieldRow label="Title">
              <Pair>
                <NumberField icon={<Bold />} hint="Title weight" value={intro.weight} onChange={set("intro", "weight")} min={100} max={900} step={100} />
                <NumberField icon={<Type />} hint="Title size (× lyrics)" value={intro.size} onChange={set("intro", "size")} min={0.5} max={4} step={0.1} format={multiplier} />
              </Pair>
            </FieldRow>
            <FieldRow label="Artist">
              <Pair>
                <NumberField icon={<Bold />} hint="Artist weight" value={intro.artistWeight} onChange={set("intro", "artistWeight")} min={100} max={900} step={100} />
                <NumberField icon={<Type />} hint="Artist size (× lyrics)" value={intro.artistSize} onChange={set("intro", "artistSize")} min={0.2} max={2} step={0.05} format={multiplier} />
              </Pair>
            </FieldRow>
            <FieldRow label="Place">
              <Pair>
                <SegmentedControl value={intro.position} onChange={set("intro", "position")} items={positionItems} />
                <SegmentedControl value={intro.align} onChange={set("intro", "align")} items={alignItems} />
              </Pair>
            </FieldRow>
            <FieldRow label="Tracking"><Slider aria-label="Title tracking" value={intro.tracking} onChange={set("intro", "tracking")} min={-0.1} max={0.5} step={0.01} format={formatPercent} /></FieldRow>
            <FieldRow label=""><Checkbox checked={intro.uppercase} onChange={set("intro", "uppercase")} label="Uppercase" /></FieldRow>
            <FieldRow label="Title fill">
              <SegmentedControl value={intro.fill} onChange={set("intro", "fill")}
                items={[{ value: "auto", label: "Lyrics" }, { value: "palette", label: "Palette" }, { value: "solid", label: "Solid" }]} />
            </FieldRow>
            {intro.fill === "solid" ? <FieldRow label=""><ColorField color={intro.color} onChange={set("intro", "color")} swatches={swatches} /></FieldRow> : null}
            <FieldRow label="Artist fill">
              <ColorField color={intro.artistColor ?? text.idle} onChange={set("intro", "artistColor")} opacity={intro.artistOpacity} onOpacity={set("intro", "artistOpacity")} swatches={swatches} />
            </FieldRow>
            <FieldRow label="Outline">
              <Pair second="1fr 72px">
                <ColorField color={intro.strokeColor ?? text.strokeColor} onChange={set("intro", "strokeColor")} swatches={swatches} />
                <NumberField label="W" hint="Outline width" value={intro.stroke} onChange={set("intro", "stroke")} min={0} max={12} step={0.5} />
              </Pair>
            </FieldRow>
            <FieldRow label="Shadow"><Slider aria-label="Title shadow" value={intro.shadow} onChange={set("intro", "shadow")} min={0} max={40} step={1} format={whole} /></FieldRow>
            <FieldRow label="Glow"><Slider aria-label="Title glow" value={intro.glow} onChange={set("intro", "glow")} min={0} max={40} step={1} format={whole} /></FieldRow>
          </>
        ) : null}
      </InspectorSection>

      <InspectorSection
        title="Palette"
        actions={<span className="h-2 w-16 rounded-full" style={{ background: `linear-gradient(to right, ${palette.join(", ")})` }} />}
      >
        {(["Low", "Mid", "High"] as const).map((label, i) => (
          <FieldRow key={label} label={label}>
            <ColorField color={palette[i]} swatches={swatchesOf(palette, false)} onChange={(c) => setPaletteColor(i, c)} />
          </FieldRow>
        ))}
      </InspectorSection>

      <InspectorSection title="Visualizer">
        <FieldRow label="Style"><SelectField aria-label="Visualizer" value={visualizer.kind} onChange={set("visualizer", "kind")} options={visualizerOptions} /></FieldRow>
        {visualizer.kind !== "none" ? (
          <>
            <FieldRow label="Size"><Slider aria-label="Visualizer size" value={visualizer.size} onChange={set("visualizer", "size")} min={0.3} max={2} step={0.05} format={multiplier} /></FieldRow>
            <FieldRow label="Reactivity"><Slider aria-label="Reactivity" value={visualizer.intensity} onChange={set("visualizer", "intensity")} min={0} max={2} step={0.05} format={multiplier} /></FieldRow>
            <FieldRow label="Opacity"><Slider aria-label="Visualizer opacity" value={visualizer.opacity} onChange={set("visualizer", "opacity")} min={0} max={1} step={0.01} format={formatPercent} /></FieldRow>
          </>
        ) : null}
      </InspectorSection>

      <InspectorSection title="Background">
        <FieldRow label="Inner"><ColorField color={background.color} onChange={set("background", "color")} swatches={swatches} /></FieldRow>
        <FieldRow label="Outer"><ColorField color={background.color2} onChange={set("background", "color2")} swatches={swatches} /></FieldRow>
        <FieldRow label=""><Checkbox checked={background.radial} onChange={set("background", "radial")} label="Radial gradient" /></FieldRow>
        {video || hasImage ? (
          <>
            <FieldRow label={video ? "Video" : "Image"}>
              <Pair>
                <Checkbox checked={background.useMedia} onChange={set("background", "useMedia")} label="Show" />
                <Checkbox checked={background.mono} onChange={set("background", "mono")} label="B&W" />
              </Pair>
            </FieldRow>
            <FieldRow label="Blur">
              <Slider aria-label="Blur" value={video ? background.videoBlur : background.blur} onChange={set("background", video ? "videoBlur" : "blur")} min={0} max={80} step={1} format={whole} />
            </FieldRow>
            <FieldRow label="Dim">
              <Slider aria-label="Dim" value={video ? background.videoDim : background.dim} onChange={set("background", video ? "videoDim" : "dim")} min={0} max={1} step={0.01} format={formatPercent} />
            </FieldRow>
          </>
        ) : (
          <p className="text-xs text-muted-foreground">Add a cover image from the Media tab.</p>
        )}
      </InspectorSection>

      <InspectorSection title="Effects">
        <div className="grid grid-cols-2 gap-x-2">
          {effectRows.map(([field, label]) => (
            <Checkbox key={field} checked={effects[field]} onChange={set("effects", field)} label={label} />
          ))}
        </div>
      </InspectorSection>
    </>
  );
}

/** Sets one palette colour as its own undo step, even when the colour is the one held. */
export function setPaletteColor(index: number, color: string): void {
  updateProject((p) => {
    const palette = p.style.palette.map((c, i) => (i === index ? color : c));
    return { ...p, templateId: null, style: { ...p.style, palette } };
  }, `style.palette.${index}`);
}

export function Inspector() {
  const project = useAtomValue(currentProjectAtom, { store: editorStore });
  const [tab, setTab] = useState<"design" | "export">("design");
  return (
    <aside data-slot="inspector" className="flex h-full min-h-0 flex-col bg-sidebar">
      <div role="tablist" className="flex h-10 shrink-0 items-center gap-3 border-b border-border px-4">
        {(["design", "export"] as const).map((name) => (
          <button
            key={name}
            role="tab"
            type="button"
            aria-selected={tab === name}
            className={mergeClassNames("text-xs font-semibold capitalize", tab === name ? "text-foreground" : "text-muted-foreground hover:text-foreground")}
            onClick={() => setTab(name)}
          >
            {name}
          </button>
        ))}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div hidden={tab !== "design"}>
          {project ? <DesignTab style={project.style} mode={project.mode} hasImage={project.imageId !== null} /> : null}
        </div>
        <div hidden={tab !== "export"}>
          <VideoExportPanel />
        </div>
      </div>
    </aside>
  );
}

export type { StyleGroup };
