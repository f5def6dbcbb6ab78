/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import { playwright } from "@vitest/browser-playwright";
import { defineConfig, type Plugin } from "vite";
import { chromiumArgs, chromiumPath } from "./tests/chromium.ts";

/** Prints the size of the page's entry script after a build: what the window loads before anything shows. */
function entrySize(): Plugin {
  return {
    name: "melodara-entry-size",
    apply: "build",
    generateBundle(_options, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type === "chunk" && chunk.isEntry) {
          const kb = (new TextEncoder().encode(chunk.code).byteLength / 1000).toFixed(2);
          console.log(`entry chunk ${chunk.fileName}: ${kb} kB`);
        }
      }
    },
  };
}

export default defineConfig({
  plugins: [tailwindcss(), entrySize()],
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  oxc: { jsx: { runtime: "automatic" } },
  // Listed up front so that the browser tests never see the dependency optimiser reload the page
  // (which would load a second copy of React mid-run).
  optimizeDeps: {
    include: [
      "react",
      "react/jsx-runtime",
      "react/jsx-dev-runtime",
      "react-dom",
      "react-dom/client",
      "@base-ui/react/alert-dialog",
      "@base-ui/react/button",
      "@base-ui/react/menu",
      "@base-ui/react/popover",
      "@base-ui/react/select",
      "@base-ui/react/tooltip",
      "@mediabunny/aac-encoder",
      "@msgpack/msgpack",
      "class-variance-authority",
      "clsx",
      "idb-keyval",
      "jotai",
      "lucide-react",
      "mediabunny",
      "react-router",
      "sonner",
      "tailwind-merge",
      "vitest-browser-react",
      "zod",
    ],
  },
  build: { outDir: "dist", emptyOutDir: true },
  test: {
    // expect.poll and expect.element give up after 1 s by default, a budget a busy or 2-core
    // machine passes without anything being wrong: each project waits for its conditions up to
    // a good part of its test timeout instead.
    projects: [
      {
        // Pure modules, in Node.
        extends: true,
        test: {
          name: "node",
          environment: "node",
          // Every test here takes well under a second alone; CI runs the projects side by
          // side on a loaded machine, where the default 5 s was once passed by a 2 s test.
          testTimeout: 15_000,
          expect: { poll: { timeout: 10_000 } },
          include: ["src/**/*.test.ts"],
          exclude: ["src/**/*.browser.test.ts"],
        },
      },
      {
        // Components and styles, in Debian's Chromium.
        extends: true,
        test: {
          name: "browser",
          include: ["src/**/*.browser.test.{ts,tsx}"],
          // Several of these encode real video and audio: on a slow or busy machine one takes
          // well over the default 15 s without anything being wrong.
          testTimeout: 60_000,
          expect: { poll: { timeout: 30_000 } },
          setupFiles: ["./tests/browser-setup.ts"],
          browser: {
            enabled: true,
            headless: true,
            screenshotFailures: false,
            provider: playwright({
              launchOptions: { executablePath: chromiumPath(), args: chromiumArgs },
            }),
            instances: [{ browser: "chromium" }],
          },
        },
      },
      {
        // The built page, served locally and loaded in Chromium.
        extends: true,
        test: {
          name: "page",
          environment: "node",
          include: ["tests/page/**/*.test.ts"],
          globalSetup: ["./tests/page/build.ts"],
          // Each test loads the page a few times: room for a busy or 2-core machine.
          testTimeout: 60_000,
          expect: { poll: { timeout: 30_000 } },
          hookTimeout: 120_000,
        },
      },
      {
        // The bridge inside the real desktop window (skipped without a binary that has it).
        extends: true,
        test: {
          name: "desktop",
          environment: "node",
          include: ["tests/desktop/**/*.test.ts"],
          testTimeout: 60_000,
          expect: { poll: { timeout: 30_000 } },
          hookTimeout: 120_000,
        },
      },
    ],
  },
});
