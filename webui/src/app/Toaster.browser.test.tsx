import { describe, expect, it } from "vitest";
import { render } from "vitest-browser-react";
import { page } from "vitest/browser";
import { toast } from "sonner";
import { expectColor } from "../../tests/color";
import { toastError } from "./toast";
import { Toaster } from "./Toaster";

describe("Toaster", () => {
  it("shows failures at the bottom centre in the popover's colours, with the error icon", async () => {
    await render(<Toaster />);
    toastError(new Error("missing path"));
    toastError("Separation cancelled");
    toastError(new Error(""), "Could not open this file");
    for (const text of ["missing path", "Separation cancelled", "Could not open this file"]) {
      await expect.element(page.getByText(text)).toBeVisible();
    }
    const el = document.querySelector<HTMLElement>("[data-sonner-toast]")!;
    const style = getComputedStyle(el);
    expectColor(style.backgroundColor, "#1a1a1a");
    expectColor(style.color, "#f2f2f2");
    expect(el.dataset.type).toBe("error");
    expect(el.querySelector("[data-icon] svg")).not.toBeNull();
    const box = el.getBoundingClientRect();
    expect(Math.abs(box.left + box.width / 2 - window.innerWidth / 2)).toBeLessThan(2);
    expect(window.innerHeight - box.bottom).toBeLessThan(80);
    toast.dismiss();
  });
});
