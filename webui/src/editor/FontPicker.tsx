// The inspector's font choice.
export { FontPicker, type FontPickerProps } from "./fonts/FontPicker";
