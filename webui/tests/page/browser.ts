import { chromium, type Browser } from "playwright-core";
import { chromiumArgs, chromiumPath } from "../chromium";

export function launch(): Promise<Browser> {
  return chromium.launch({ executablePath: chromiumPath(), args: chromiumArgs, headless: true });
}
