/*
 * Fills an AppConfig with the granted permissions and the embedded asset table; the other fields,
 * the window's included, keep the defaults given at their declarations, so those are changed
 * there.
 */
#include "lib/shell.hpp"

#include "lib/assets.hpp"

namespace mlq {

AppConfig generated_app_context() {
  AppConfig config;
  config.permissions = {
      "events:default",        // emit, emit_to, listen, unlisten
      "window:default",        // queries only
      "window:allow-set-title",
      "dialog:default",        // open, save, message
      "opener:allow-reveal-item-in-dir",
      "app:default",
      "image:default",
      "menu:default",
      "path:default",
      "resources:default",
      "tray:default",
      "webview:default",
  };
  config.assets = embedded_assets();
  return config;
}

}  // namespace mlq
