import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { render } from "vitest-browser-react";
import { page, userEvent } from "vitest/browser";
import { expectColor } from "../../../tests/color";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "./alert-dialog";

function Confirm({ onAction, onOpenChange }: { onAction: () => void; onOpenChange: (open: boolean) => void }) {
  const [open, setOpen] = useState(true);
  return (
    <AlertDialog
      open={open}
      onOpenChange={(next) => {
        onOpenChange(next);
        setOpen(next);
      }}
    >
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>Delete project?</AlertDialogTitle>
          <AlertDialogDescription>This cannot be undone.</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel>Cancel</AlertDialogCancel>
          <AlertDialogAction variant="destructive" onClick={onAction}>
            Delete
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}

const dialog = () => document.querySelector<HTMLElement>("[data-slot=alert-dialog-content]");

describe("AlertDialog", () => {
  it("stays open when its action is pressed, and closes on cancel", async () => {
    const onAction = vi.fn();
    const onOpenChange = vi.fn();
    await render(<Confirm onAction={onAction} onOpenChange={onOpenChange} />);
    await expect.element(page.getByRole("alertdialog")).toBeVisible();

    await page.getByRole("button", { name: "Delete" }).click();
    expect(onAction).toHaveBeenCalledTimes(1);
    // A close is asked for within the click, as the cancel below shows.
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(dialog()).not.toBeNull();

    await page.getByRole("button", { name: "Cancel" }).click();
    expect(onOpenChange).toHaveBeenCalledWith(false);
    await expect.poll(dialog).toBeNull();
  });

  it("is not dismissed by a click outside, only by Escape", async () => {
    const onOpenChange = vi.fn();
    await render(<Confirm onAction={() => {}} onOpenChange={onOpenChange} />);
    await expect.element(page.getByRole("alertdialog")).toBeVisible();
    await userEvent.click(document.body, { position: { x: 5, y: 5 } });
    expect(dialog()).not.toBeNull();
    await userEvent.keyboard("{Escape}");
    await expect.poll(dialog).toBeNull();
  });

  it("draws the kit's slots with the tokens", async () => {
    await render(<Confirm onAction={() => {}} onOpenChange={() => {}} />);
    await expect.element(page.getByRole("alertdialog")).toBeVisible();
    const content = getComputedStyle(dialog()!);
    expectColor(content.backgroundColor, "#1a1a1a");
    expect(content.borderRadius).toBe("8.4px");
    expect(content.maxWidth).toBe("384px");
    const cancel = document.querySelector<HTMLElement>("[data-slot=alert-dialog-cancel]")!;
    expect(cancel.dataset.slot).toBe("alert-dialog-cancel");
    // An outline button (it may hold the initial focus, so its border can show the ring).
    expectColor(getComputedStyle(cancel).backgroundColor, "#ffffff05");
    const title = getComputedStyle(document.querySelector("[data-slot=alert-dialog-title]")!);
    expect(title.fontFamily).toContain("Merriweather Variable");
    expect(title.fontSize).toBe("16px");
    const description = getComputedStyle(document.querySelector("[data-slot=alert-dialog-description]")!);
    expectColor(description.color, "#f2f2f2a3");
    expect(document.querySelector("[data-slot=alert-dialog-overlay]")).not.toBeNull();
    expect(document.querySelector("[data-slot=alert-dialog-footer]")).not.toBeNull();
  });
});
