import { describe, expect, it } from "vitest";
import { render } from "vitest-browser-react";
import { expectColor } from "../../../tests/color";
import { Logo } from "./logo";

describe("Logo", () => {
  it("shows the image and the wordmark, part of it in the accent colour", async () => {
    const screen = await render(<Logo className="gap-4" />);
    const root = screen.container.firstElementChild as HTMLElement;
    expect(getComputedStyle(root).columnGap).toBe("16px");
    const img = root.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("/logo.png");
    expect(img.draggable).toBe(false);
    expect([img.offsetWidth, img.offsetHeight]).toEqual([24, 24]);
    expect(root.textContent).toBe("Melodara");
    const word = getComputedStyle(root.querySelector("span")!);
    expect(word.fontFamily).toContain("Merriweather Variable");
    expect(word.fontWeight).toBe("600");
    expectColor(getComputedStyle(root.querySelector("span span")!).color, "#008cff");
  });

  it("can leave the wordmark out", async () => {
    const screen = await render(<Logo wordmark={false} />);
    expect(screen.container.textContent).toBe("");
    expect(screen.container.querySelector("img")).not.toBeNull();
  });
});
