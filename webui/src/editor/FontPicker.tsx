// A stand-in font choice until the font picker with device fonts and previews is built: the
// bundled Khmer families and the device's families as one select list.
import { useAtomValue } from "jotai";
import { SelectField } from "./controls";
import { editorStore, systemFontFamiliesAtom } from "@/lib/state";

export const webFontFamilies = [
  "Kantumruy Pro", "Noto Sans Khmer", "Battambang", "Koulen", "Moul", "Hanuman", "Siemreap", "Bayon", "Dangrek",
  "Fasthand", "Kdam Thmor Pro", "Noto Serif Khmer",
];

const none = "\u0000none";

export function FontPicker({ value, onChange, emptyLabel }: { value: string | null; onChange(font: string | null): void; emptyLabel?: string }) {
  const system = useAtomValue(systemFontFamiliesAtom, { store: editorStore });
  const families = [...webFontFamilies, ...system.filter((f) => !webFontFamilies.includes(f))];
  const options = [
    ...(emptyLabel !== undefined ? [{ value: none, label: emptyLabel }] : []),
    ...families.map((f) => ({ value: f, label: f })),
  ];
  return (
    <SelectField
      aria-label="Font"
      value={value ?? (emptyLabel !== undefined ? none : "")}
      options={options}
      onChange={(v) => onChange(v === none ? null : v)}
    />
  );
}
