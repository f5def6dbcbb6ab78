import { describe, expect, it, vi } from "vitest";
import { render } from "vitest-browser-react";
import { userEvent } from "vitest/browser";
import { Plus } from "lucide-react";
import { expectColor } from "../../../tests/color";
import { Button, type ButtonProps } from "./button";

async function styleOf(props: ButtonProps) {
  const screen = await render(<Button {...props}>{props.children ?? "Save"}</Button>);
  const el = screen.container.querySelector<HTMLElement>("[data-slot=button]")!;
  return { el, style: getComputedStyle(el) };
}

describe("Button", () => {
  it("defaults to the primary 32 px button", async () => {
    const { el, style } = await styleOf({});
    expect(el.tagName).toBe("BUTTON");
    expect(style.height).toBe("32px");
    expectColor(style.backgroundColor, "#008cff");
    expectColor(style.color, "#fafafa");
    expect(style.borderRadius).toBe("6px");
    expect(style.borderTopWidth).toBe("1px");
    expectColor(style.borderTopColor, "#00000000");
    expect(style.fontSize).toBe("14px");
    expect(style.fontWeight).toBe("500");
    expect(style.paddingLeft).toBe("10px");
    expect(style.whiteSpace).toBe("nowrap");
    expect(style.cursor).toBe("pointer");
  });

  it.each<[ButtonProps["size"], string, string | null, string]>([
    ["xs", "24px", null, "11px"],
    ["sm", "28px", null, "12.8px"],
    ["lg", "36px", null, "14px"],
    ["icon", "32px", "32px", "14px"],
    ["icon-xs", "24px", "24px", "14px"],
    ["icon-sm", "28px", "28px", "14px"],
    ["icon-lg", "36px", "36px", "14px"],
  ])("size %s", async (size, height, width, fontSize) => {
    const { style } = await styleOf({ size });
    expect(style.height).toBe(height);
    if (width) expect(style.width).toBe(width);
    expect(style.fontSize).toBe(fontSize);
  });

  // Backgrounds at a percentage are the token mixed with transparency: #ffffff0f at 30 % is
  // white at 0.3 × 15/255.
  it.each<[ButtonProps["variant"], string, string, string]>([
    ["outline", "#ffffff05", "#f2f2f2", "#ffffff0f"],
    ["secondary", "#ffffff0f", "#f2f2f2", "#00000000"],
    ["ghost", "#00000000", "#f2f2f2", "#00000000"],
    ["destructive", "#e93f3f33", "#e93f3f", "#00000000"],
    ["link", "#00000000", "#008cff", "#00000000"],
  ])("variant %s at rest", async (variant, background, color, border) => {
    const { style } = await styleOf({ variant });
    expectColor(style.backgroundColor, background);
    expectColor(style.color, color);
    expectColor(style.borderTopColor, border);
  });

  it.each<[ButtonProps["variant"], string]>([
    ["default", "#008cffcc"],
    ["outline", "#ffffff08"],
    ["ghost", "#ffffff0b"],
    ["destructive", "#e93f3f4d"],
  ])("variant %s under the pointer", async (variant, background) => {
    const { el } = await styleOf({ variant });
    await userEvent.hover(el);
    // Transitions run on every property: wait for the end colour.
    await vi.waitFor(() => expectColor(getComputedStyle(el).backgroundColor, background), { timeout: 30_000 });
  });

  it("shows the focus ring on keyboard focus", async () => {
    const { el } = await styleOf({ variant: "outline" });
    await userEvent.keyboard("{Tab}");
    expect(document.activeElement).toBe(el);
    await vi.waitFor(() => {
      const style = getComputedStyle(el);
      expectColor(style.borderTopColor, "#008cff");
      expect(style.boxShadow).toMatch(/0px 0px 0px 3px/);
    }, { timeout: 30_000 });
  });

  it("lets the caller's classes win and sizes icons", async () => {
    const { el, style } = await styleOf({
      className: "h-10 bg-destructive",
      children: (
        <>
          <Plus data-icon="inline-start" />
          Add
        </>
      ),
    });
    expect(style.height).toBe("40px");
    expectColor(style.backgroundColor, "#e93f3f");
    expect(style.paddingLeft).toBe("8px");
    const icon = getComputedStyle(el.querySelector("svg")!);
    expect(icon.width).toBe("16px");
    expect(icon.pointerEvents).toBe("none");
  });

  it("is dimmed and inert when disabled, and can stay focusable", async () => {
    const { el, style } = await styleOf({ disabled: true, focusableWhenDisabled: true });
    expect(style.opacity).toBe("0.5");
    expect(style.pointerEvents).toBe("none");
    el.focus();
    expect(document.activeElement).toBe(el);
  });

  it("renders as another element", async () => {
    const { el } = await styleOf({ render: <a href="#x" />, nativeButton: false });
    expect(el.tagName).toBe("A");
  });
});
