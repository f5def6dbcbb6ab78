/*
 * Shows native file dialogs and reveals files in the file manager, reporting each outcome through
 * a ReplyFn. Requests that cannot start are answered at once with an ErrorText; otherwise a
 * heap-allocated state carries the reply to a GLib callback, which answers and deletes it. The
 * functions return before the user or the file manager has responded, so the main loop must run
 * for those callbacks to arrive.
 */
#include "shell/dialogs.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace mlq::shell {

namespace {

// A missing key and a value of another type both give an empty string, so callers need just one
// check for "not given".
std::string json_string(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool json_bool(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// Lives from show_file_dialog until on_response, which deletes it.
struct DialogState {
  ReplyFn reply;
  bool multiple;
};

// Replies with null when the dialog is cancelled, an array of paths when several may be chosen
// (even if one was), and otherwise a single path.
void on_response(GtkNativeDialog* dialog, gint response, gpointer user) {
  auto* state = static_cast<DialogState*>(user);
  nlohmann::json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (state->multiple) {
      result = nlohmann::json::array();
      // The list and its strings belong to the caller: each name is freed once copied into the
      // JSON, then the list itself.
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* f = files; f; f = f->next) {
        result.push_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
    } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
      result = name;
      g_free(name);
    }
  }
  state->reply(result);
  delete state;
  // Drops the reference that came from creating the dialog, so nothing may use it afterwards.
  g_object_unref(dialog);
}

}  // namespace

// File patterns are case-sensitive, so each ASCII letter becomes a pair such as [mM]. Wildcard
// characters go into brackets to stand for themselves, and other characters, digits for example,
// pass unchanged.
std::string extension_pattern(const std::string& extension) {
  std::string p = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += g_ascii_tolower(c);
      p += g_ascii_toupper(c);
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

void show_file_dialog(bool save, const nlohmann::json& options, ReplyFn reply) {
  if (!gdk_display_get_default()) {
    reply(ErrorText{"file dialogs need a display"});
    return;
  }
  // Options that are not an object count as empty, so every setting falls back to its default.
  const nlohmann::json& o = options.is_object() ? options : nlohmann::json::object();
  // Saving overrides both settings: a save dialog names exactly one file.
  bool directory = !save && json_bool(o, "directory");
  bool multiple = !save && json_bool(o, "multiple");
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = json_string(o, "title");
  if (title.empty()) title = save ? "Save" : "Open";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), nullptr, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Filters apply to files, so they are skipped when a folder is to be chosen. Entries and
  // extensions of the wrong type are passed over rather than failing the dialog.
  if (auto f = o.find("filters"); f != o.end() && f->is_array() && !directory) {
    for (const auto& entry : *f) {
      if (!entry.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      std::string name = json_string(entry, "name");
      gtk_file_filter_set_name(filter, name.c_str());
      if (auto e = entry.find("extensions"); e != entry.end() && e->is_array())
        for (const auto& ext : *e)
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, extension_pattern(ext.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  std::string default_path = json_string(o, "defaultPath");
  if (!default_path.empty()) {
    if (g_path_is_absolute(default_path.c_str())) {
      // An existing folder is opened as it is. Any other absolute path is split:
      // "/home/u/song.mlq" opens "/home/u" and, when saving, suggests "song.mlq".
      if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
      } else {
        char* dir = g_path_get_dirname(default_path.c_str());
        char* base = g_path_get_basename(default_path.c_str());
        gtk_file_chooser_set_current_folder(chooser, dir);
        if (save) gtk_file_chooser_set_current_name(chooser, base);
        g_free(dir);
        g_free(base);
      }
    } else if (save) {
      // A relative path serves only as the suggested name when saving; when opening it is ignored.
      gtk_file_chooser_set_current_name(chooser, default_path.c_str());
    }
  }
  // on_response owns the state from here on. multiple is stored because it decides the shape of
  // the reply.
  auto* state = new DialogState{std::move(reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

namespace {

// Keeps its own copy of the paths, since the fallback may need them after reveal_items has
// returned.
struct RevealState {
  ReplyFn reply;
  std::vector<std::string> paths;
};

// Takes over the state, replies and deletes it. paths must not be empty, which reveal_items
// ensures before it creates the state.
void reveal_fallback(RevealState* state) {
  // No file manager answers on D-Bus: open the folder of the first item.
  char* dir = g_path_get_dirname(state->paths.front().c_str());
  GFile* folder = g_file_new_for_path(dir);
  char* uri = g_file_get_uri(folder);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    state->reply(nlohmann::json(nullptr));
  } else {
    state->reply(ErrorText{"cannot show " + state->paths.front() + " in the file manager: " +
                           (error ? error->message : "no file manager")});
    g_clear_error(&error);
  }
  g_free(uri);
  g_object_unref(folder);
  g_free(dir);
  delete state;
}

void on_show_items(GObject* source, GAsyncResult* result, gpointer user) {
  auto* state = static_cast<RevealState*>(user);
  GError* error = nullptr;
  // A null reply covers every failure, from an absent service to a timeout, and leads to the
  // fallback. A successful reply's content is not looked at.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    state->reply(nlohmann::json(nullptr));
    delete state;
    return;
  }
  g_clear_error(&error);
  reveal_fallback(state);
}

}  // namespace

void reveal_items(const std::vector<std::string>& paths, ReplyFn reply) {
  if (paths.empty()) {
    reply(ErrorText{"no path to reveal"});
    return;
  }
  // All paths are checked before anything is shown, so one missing item rejects the whole request.
  for (const auto& p : paths) {
    if (!g_file_test(p.c_str(), G_FILE_TEST_EXISTS)) {
      reply(ErrorText{"cannot show " + p + " in the file manager: it does not exist"});
      return;
    }
  }
  auto* state = new RevealState{std::move(reply), paths};
  // Without a session bus there is no one to ask, and the fallback takes the state.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    reveal_fallback(state);
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : paths) {
    // The interface expects URIs, so each path is converted, with special characters escaped. The
    // builder copies the string, so it can be freed right away.
    GFile* file = g_file_new_for_path(p.c_str());
    char* uri = g_file_get_uri(file);
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    g_object_unref(file);
  }
  // g_variant_new empties the builder, and the call takes the resulting floating value, so neither
  // needs freeing here. After 5000 ms without an answer the call fails, and on_show_items turns to
  // the fallback.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, state);
  // The pending call keeps its own reference to the connection.
  g_object_unref(bus);
}

}  // namespace mlq::shell
