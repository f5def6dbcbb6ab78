// The editor's preview pane and its parts.
export { PreviewPane } from "./PreviewPane";
export { PreviewCanvas } from "./PreviewCanvas";
export { PreviewHeader } from "./PreviewHeader";
export { AspectSwitcher } from "./AspectSwitcher";
export { AnalysisBadge } from "./AnalysisBadge";
export { AlignmentOverlay } from "./AlignmentOverlay";
