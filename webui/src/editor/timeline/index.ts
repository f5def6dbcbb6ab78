export { Timeline } from "./Timeline";
export { TrackHeaders, TransportBar, LaneHeader, VocalsLaneHeader } from "./TrackHeaders";
export { ZoomMeterColumn } from "./ZoomMeterColumn";
export { LevelMeter } from "./LevelMeter";
export { LineBlock } from "./LineBlock";
export { MuteLane } from "./MuteLane";
export { TimelineCanvas } from "./TimelineCanvas";
export { startTimingDrag } from "./timingDrag";
export { setTimelineZoom, fitTimeline, timelineScroller } from "./zoom";
