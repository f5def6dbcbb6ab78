// Compact layout pieces of the inspector: titled sections, labelled rows and icon buttons.
import type { ComponentProps, ReactNode } from "react";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/app/ui/tooltip";
import { mergeClassNames } from "@/lib/classNames";

export function InspectorSection({ title, actions, children }: { title: ReactNode; actions?: ReactNode; children?: ReactNode }) {
  return (
    <section data-slot="inspector-section" className="border-t border-border first:border-t-0">
      <header className="flex h-10 items-center justify-between px-4">
        <h3 className="flex items-center gap-1.5 text-xs font-semibold text-foreground">{title}</h3>
        {actions ? <div className="flex items-center gap-1">{actions}</div> : null}
      </header>
      {children ? <div className="flex flex-col gap-2 px-4 pb-3">{children}</div> : null}
    </section>
  );
}

export function FieldRow({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div data-slot="field-row" className="flex items-center gap-2">
      <span className="w-16 shrink-0 truncate text-xs text-muted-foreground">{label}</span>
      <div className="min-w-0 flex-1">{children}</div>
    </div>
  );
}

export type IconButtonProps = Omit<ComponentProps<"button">, "children"> & { icon: ReactNode; label: string; active?: boolean };

export function IconButton({ icon, label, active = false, className, ...props }: IconButtonProps) {
  return (
    <Tooltip>
      <TooltipTrigger
        render={
          <button
            type="button"
            aria-label={label}
            aria-pressed={active || undefined}
            data-slot="icon-button"
            className={mergeClassNames(
              "inline-flex size-7 shrink-0 items-center justify-center rounded-md text-muted-foreground",
              "hover:bg-secondary hover:text-foreground disabled:pointer-events-none disabled:opacity-40",
              "outline-none focus-visible:ring-2 focus-visible:ring-ring [&_svg]:size-4",
              active && "text-primary hover:text-primary",
              className,
            )}
            {...props}
          />
        }
      >
        {icon}
      </TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  );
}
