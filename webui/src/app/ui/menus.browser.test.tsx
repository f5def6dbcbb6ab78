import { describe, expect, it, vi } from "vitest";
import { render } from "vitest-browser-react";
import { page, userEvent } from "vitest/browser";
import { expectColor } from "../../../tests/color";
import { Button } from "./button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "./dropdown-menu";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "./tooltip";

describe("DropdownMenu", () => {
  it("opens below its trigger, aligned to its start, and runs an item", async () => {
    const onDelete = vi.fn();
    await render(
      <div style={{ padding: 40 }}>
        <DropdownMenu>
          <DropdownMenuTrigger render={<Button variant="outline" />}>Project</DropdownMenuTrigger>
          <DropdownMenuContent>
            <DropdownMenuItem>Rename</DropdownMenuItem>
            <DropdownMenuItem variant="destructive" onClick={onDelete}>
              Delete
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
      </div>,
    );
    const trigger = document.querySelector<HTMLElement>("[data-slot=dropdown-menu-trigger]")!;
    await page.getByRole("button", { name: "Project" }).click();
    await expect.element(page.getByRole("menu")).toBeVisible();
    const content = document.querySelector<HTMLElement>("[data-slot=dropdown-menu-content]")!;
    const t = trigger.getBoundingClientRect();
    // The popup zooms in; its positioner holds the settled box.
    const c = content.parentElement!.getBoundingClientRect();
    expect(Math.round(c.top - t.bottom)).toBe(4);
    expect(Math.round(c.left)).toBe(Math.round(t.left));
    expect(content.offsetWidth).toBeGreaterThanOrEqual(128);
    expectColor(getComputedStyle(content).backgroundColor, "#1a1a1a");
    const item = document.querySelector<HTMLElement>("[data-slot=dropdown-menu-item][data-variant=destructive]")!;
    expectColor(getComputedStyle(item).color, "#e93f3f");
    await page.getByRole("menuitem", { name: "Delete" }).click();
    expect(onDelete).toHaveBeenCalledTimes(1);
  });
});

describe("Tooltip", () => {
  it("opens above its trigger with the page's colours inverted", async () => {
    await render(
      <div style={{ padding: 80 }}>
        <TooltipProvider>
          <Tooltip>
            <TooltipTrigger render={<Button size="icon" aria-label="Undo" />}>U</TooltipTrigger>
            <TooltipContent>Undo ⌘Z</TooltipContent>
          </Tooltip>
        </TooltipProvider>
      </div>,
    );
    await userEvent.hover(page.getByRole("button", { name: "Undo" }));
    const content = await vi.waitFor(() => {
      const el = document.querySelector<HTMLElement>("[data-slot=tooltip-content]");
      expect(el).not.toBeNull();
      return el!;
    }, { timeout: 30_000 }); // the tooltip opens after its delay
    const style = getComputedStyle(content);
    expectColor(style.backgroundColor, "#f2f2f2");
    expectColor(style.color, "#121212");
    expect(style.fontSize).toBe("11px");
    const trigger = document.querySelector<HTMLElement>("[data-slot=tooltip-trigger]")!.getBoundingClientRect();
    await vi.waitFor(() => {
      expect(Math.round(trigger.top - content.getBoundingClientRect().bottom)).toBe(4);
    }, { timeout: 30_000 });
  });
});
