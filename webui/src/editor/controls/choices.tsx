// Choice controls: a segmented row of buttons, a select list and a checkbox.
import { Select } from "@base-ui/react/select";
import { Check, ChevronDown } from "lucide-react";
import type { ReactNode } from "react";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/app/ui/tooltip";
import { mergeClassNames } from "@/lib/classNames";

export interface SegmentItem<T extends string> {
  value: T;
  label: string;
  icon?: ReactNode;
}

export function SegmentedControl<T extends string>({
  value, onChange, items,
}: { value: T; onChange(value: T): void; items: readonly SegmentItem<T>[] }) {
  return (
    <div data-slot="segmented-control" role="group" className="flex h-7 w-full gap-px overflow-hidden rounded-md">
      {items.map((item) => (
        <Tooltip key={item.value}>
          <TooltipTrigger
            render={
              <button
                type="button"
                aria-label={item.label}
                aria-pressed={item.value === value}
                className={mergeClassNames(
                  "flex min-w-0 flex-1 items-center justify-center truncate px-1 text-xxs font-strong outline-none",
                  "focus-visible:ring-2 focus-visible:ring-ring [&_svg]:size-4",
                  item.value === value ? "bg-inset text-foreground" : "bg-input text-muted-foreground hover:text-foreground",
                )}
                onClick={() => onChange(item.value)}
              />
            }
          >
            {item.icon ?? <span className="truncate">{item.label}</span>}
          </TooltipTrigger>
          <TooltipContent>{item.label}</TooltipContent>
        </Tooltip>
      ))}
    </div>
  );
}

export interface SelectOption<T extends string> {
  value: T;
  label: string;
  hint?: string;
}

export function SelectField<T extends string>({
  value, onChange, options, icon, "aria-label": ariaLabel,
}: { value: T; onChange(value: T): void; options: readonly SelectOption<T>[]; icon?: ReactNode; "aria-label"?: string }) {
  const current = options.find((o) => o.value === value);
  return (
    <Select.Root value={value} onValueChange={(v) => v !== null && onChange(v as T)}>
      <Select.Trigger
        data-slot="select-field"
        aria-label={ariaLabel}
        className="flex h-7 w-full items-center gap-1.5 rounded-md bg-input px-2 text-xs text-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring [&_svg]:size-3.5"
      >
        {icon}
        <span className="min-w-0 flex-1 truncate text-left">{current ? current.label : value}</span>
        <ChevronDown className="text-muted-foreground" />
      </Select.Trigger>
      <Select.Portal>
        <Select.Positioner sideOffset={4} alignItemWithTrigger={false} className="z-50 outline-none">
          <Select.Popup className="max-h-(--available-height) min-w-(--anchor-width) overflow-y-auto rounded-md bg-popover p-1 text-popover-foreground shadow-md ring-1 ring-foreground/10">
            <Select.List>
              {options.map((option) => (
                <Select.Item
                  key={option.value}
                  value={option.value}
                  className="flex h-7 cursor-default items-center gap-2 rounded-sm px-2 text-xs outline-none select-none data-highlighted:bg-primary data-highlighted:text-primary-foreground"
                >
                  <span className="flex size-3.5 items-center justify-center">
                    <Select.ItemIndicator>
                      <Check className="size-3.5" />
                    </Select.ItemIndicator>
                  </span>
                  <Select.ItemText className="flex-1 truncate">{option.label}</Select.ItemText>
                  {option.hint ? <span className="text-xxs opacity-60">{option.hint}</span> : null}
                </Select.Item>
              ))}
            </Select.List>
          </Select.Popup>
        </Select.Positioner>
      </Select.Portal>
    </Select.Root>
  );
}

export function Checkbox({ checked, onChange, label }: { checked: boolean; onChange(checked: boolean): void; label: ReactNode }) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked}
      data-slot="checkbox"
      className="flex h-7 items-center gap-2 text-xs outline-none focus-visible:ring-2 focus-visible:ring-ring"
      onClick={() => onChange(!checked)}
    >
      <span
        className={mergeClassNames(
          "flex size-3.5 items-center justify-center rounded-[4px]",
          checked ? "bg-primary text-primary-foreground" : "ring-1 ring-muted-foreground ring-inset",
        )}
      >
        {checked ? <Check className="size-3" strokeWidth={3} /> : null}
      </span>
      <span className={checked ? "text-foreground" : "text-muted-foreground"}>{label}</span>
    </button>
  );
}
