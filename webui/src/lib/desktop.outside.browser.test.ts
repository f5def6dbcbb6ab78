// The bridge in an ordinary browser: no desktop window around the page.
import { describe, expect, it } from "vitest";
import * as desktop from "./desktop";

const message = "This needs the Melodara desktop app";

describe("outside the desktop window", () => {
  it("knows it is not in the desktop window and labels the reveal button for this system", () => {
    expect(desktop.isDesktop).toBe(false);
    expect(desktop.revealLabel).toBe("Show in folder"); // Linux Chromium
  });

  it("gives empty font results quietly", async () => {
    expect(await desktop.listSystemFonts()).toEqual([]);
    expect(await desktop.loadFontPreview("Arial")).toBeNull();
    await expect(desktop.loadSystemFontFamily("Arial")).resolves.toBeUndefined();
  });

  it("watches opened files without doing anything", () => {
    let calls = 0;
    const release = desktop.watchOpenedFiles(() => calls++);
    expect(() => release()).not.toThrow();
    expect(calls).toBe(0);
  });

  it.each([
    ["requestAlignment", () => desktop.requestAlignment(new Float32Array(16), "ក")],
    ["requestRomanization", () => desktop.requestRomanization(["ក"])],
    ["requestSeparation", () => desktop.requestSeparation(new Blob(["m"]), () => undefined)],
    ["readProjectFile", () => desktop.readProjectFile("/a.mlq")],
    ["writeProjectFile", () => desktop.writeProjectFile("/a.mlq", new Uint8Array(1))],
    ["saveToDownloads", () => desktop.saveToDownloads("a.wav", new Blob(["x"]))],
    ["requireDesktop", () => desktop.requireDesktop()],
  ])("%s fails with the desktop message as a rejection", async (_name, run) => {
    let result: Promise<unknown> | undefined;
    expect(() => (result = run())).not.toThrow();
    await expect(result).rejects.toThrow(new Error(message));
  });

  it.each([
    ["invokeCommand", () => desktop.invokeCommand("system_fonts")],
    ["showOpenDialog", () => desktop.showOpenDialog({})],
    ["showSaveDialog", () => desktop.showSaveDialog({})],
    ["revealInFolder", () => desktop.revealInFolder("/a")],
    ["setWindowTitle", () => desktop.setWindowTitle("Melodara")],
  ])("%s rejects: the window's services are missing", async (_name, run) => {
    await expect(run()).rejects.toBeInstanceOf(Error);
  });
});
