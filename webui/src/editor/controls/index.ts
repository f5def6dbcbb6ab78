export { InspectorSection, FieldRow, IconButton } from "./layout";
export { Slider } from "./Slider";
export { NumberField } from "./NumberField";
export { SegmentedControl, SelectField, Checkbox } from "./choices";
export { ColorField, ColorPicker } from "./ColorField";
export { Popover, PopoverTrigger, PopoverContent } from "./Popover";
