#!/usr/bin/env bash
# End-to-end tests of the window shell: the real binary drives Debian's Chromium headless and
# Playwright (playwright-core, no downloaded browser) attaches to that window.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${MLQ_BUILD_DIR:-build}
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac
cd "$root/tests/e2e"
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund --silent
fi
export MLQ_BINARY=${MLQ_BINARY:-$build_dir/src/melodara}
export MLQ_SHELL_HARNESS=${MLQ_SHELL_HARNESS:-$build_dir/src/mlq_shell_harness}
export CHROMIUM_PATH=${CHROMIUM_PATH:-/usr/bin/chromium}
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
# A bound for a hang only: every test has its own timeout.
timeout 900 npm test --silent
