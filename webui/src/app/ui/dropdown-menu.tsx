import { Menu as MenuPrimitive } from "@base-ui/react/menu";
import { withClassName } from "./className";

export function DropdownMenu(props: MenuPrimitive.Root.Props) {
  return <MenuPrimitive.Root data-slot="dropdown-menu" {...props} />;
}

export function DropdownMenuTrigger(props: MenuPrimitive.Trigger.Props) {
  return <MenuPrimitive.Trigger data-slot="dropdown-menu-trigger" {...props} />;
}

export type DropdownMenuContentProps = MenuPrimitive.Popup.Props &
  Pick<MenuPrimitive.Positioner.Props, "side" | "sideOffset" | "align" | "alignOffset">;

export function DropdownMenuContent({
  className,
  align = "start",
  alignOffset = 0,
  side = "bottom",
  sideOffset = 4,
  ...props
}: DropdownMenuContentProps) {
  return (
    <MenuPrimitive.Portal>
      <MenuPrimitive.Positioner
        className="isolate z-50 outline-none"
        align={align}
        alignOffset={alignOffset}
        side={side}
        sideOffset={sideOffset}
      >
        <MenuPrimitive.Popup
          data-slot="dropdown-menu-content"
          className={withClassName(
            [
              "z-50 max-h-(--available-height) w-(--anchor-width) min-w-32 origin-(--transform-origin)",
              "overflow-x-hidden overflow-y-auto rounded-lg bg-popover p-1 text-popover-foreground",
              "shadow-md ring-1 ring-foreground/10 outline-none duration-100",
              "data-open:animate-in data-open:fade-in-0 data-open:zoom-in-95",
              "data-closed:animate-out data-closed:fade-out-0 data-closed:zoom-out-95",
            ].join(" "),
            className,
          )}
          {...props}
        />
      </MenuPrimitive.Positioner>
    </MenuPrimitive.Portal>
  );
}

export type DropdownMenuItemProps = MenuPrimitive.Item.Props & {
  variant?: "default" | "destructive";
  inset?: boolean;
};

export function DropdownMenuItem({
  className,
  variant = "default",
  inset = false,
  ...props
}: DropdownMenuItemProps) {
  return (
    <MenuPrimitive.Item
      data-slot="dropdown-menu-item"
      data-variant={variant}
      data-inset={inset || undefined}
      className={withClassName(
        [
          "relative flex cursor-default items-center gap-1.5 rounded-md px-1.5 py-1 text-sm",
          "outline-hidden select-none data-inset:pl-7",
          "focus:bg-accent focus:text-accent-foreground data-highlighted:bg-accent",
          "data-highlighted:text-accent-foreground hover:bg-accent hover:text-accent-foreground",
          "data-[variant=destructive]:text-destructive data-[variant=destructive]:*:[svg]:text-destructive",
          "data-[variant=destructive]:focus:bg-destructive/20 data-[variant=destructive]:data-highlighted:bg-destructive/20",
          "data-[variant=destructive]:hover:bg-destructive/20 data-[variant=destructive]:hover:text-destructive",
          "data-disabled:pointer-events-none data-disabled:opacity-50",
          "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4",
        ].join(" "),
        className,
      )}
      {...props}
    />
  );
}
