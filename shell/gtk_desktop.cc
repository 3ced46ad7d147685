/*
 * Hands a path to the desktop in one of two ways: launching the default program for it, or asking
 * the file manager over the session bus to select it. Both address the path as a URI. A failed
 * request to the file manager falls back to launching the parent folder, so only a failed launch
 * throws.
 */
#include "shell/gtk_desktop.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <string>

#include "engine/base/error.h"
#include "shell/tool_runner.h"

namespace ledgerloom::shell {

namespace {

// The file manager's interface, as freedesktop.org describes it.
constexpr char FILE_MANAGER_NAME[] = "org.freedesktop.FileManager1";
constexpr char FILE_MANAGER_PATH[] = "/org/freedesktop/FileManager1";
constexpr char FILE_MANAGER_INTERFACE[] = "org.freedesktop.FileManager1";
// A file manager that starts on demand may take a moment; one that is missing answers at once.
constexpr int FILE_MANAGER_TIMEOUT_MS = 5000;

std::string uri_of(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text = uri;
  g_free(uri);
  g_object_unref(file);
  return text;
}

bool ask_file_manager(const std::filesystem::path& path) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  const std::string uri = uri_of(path);
  // The closing null marks the end of the array for `^as`.
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_INTERFACE, "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, FILE_MANAGER_TIMEOUT_MS,
      nullptr, nullptr);
  g_object_unref(bus);
  // No reply means an error or a timeout; the reason is dropped, as the caller only needs to know
  // whether to fall back.
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

void open_in_default_program(const std::filesystem::path& path) {
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(uri_of(path).c_str(),
                                                        G_APP_LAUNCH_CONTEXT(context), &error);
  g_object_unref(context);
  if (opened) return;
  const std::string reason = error ? error->message : "no program answered";
  if (error) g_error_free(error);
  throw Error("Could not open " + path_to_string(path) + ": " + reason);
}

void show_in_file_manager(const std::filesystem::path& path) {
  if (ask_file_manager(path)) return;
  // For "/home/ana/a.csv" this opens "/home/ana", not the file.
  open_in_default_program(path.parent_path());
}

}  // namespace ledgerloom::shell
