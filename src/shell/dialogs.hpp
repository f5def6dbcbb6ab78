#pragma once
// Native file dialogs (GTK, run from the main loop) and the opener (the desktop's file manager).
// Each reports through a reply function: the chosen path(s) or null, or an error text.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/channel.hpp"

namespace mlq::shell {

// options: {multiple?, directory?, title?, defaultPath?, filters?: [{name, extensions}]}.
// Replies with a path (a list when multiple), or null when cancelled. Main thread only.
void show_file_dialog(bool save, const nlohmann::json& options, ReplyFn reply);

// Opens the file manager with the items selected (its D-Bus interface; else the folder of the
// first item). Replies null, or an error text naming the path. Main thread only.
void reveal_items(const std::vector<std::string>& paths, ReplyFn reply);

// A GTK file-name pattern matching the extension in any letter case ("mlq" -> "*.[mM][lL][qQ]").
std::string extension_pattern(const std::string& extension);

}  // namespace mlq::shell
