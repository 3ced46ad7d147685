#include "shell/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <cctype>
#include <initializer_list>
#include <string_view>

#include "shell/report_command.h"

namespace ledgerloom::shell {

namespace {

// A filter named `name` that takes files ending in ".{extension}" for each extension, in any
// letter case ("report.XLSX" is a workbook too); the extension "*" takes every file.
GtkFileFilter* extension_filter(const char* name,
                                std::initializer_list<std::string_view> extensions) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  for (std::string_view extension : extensions) {
    if (extension == "*") {
      gtk_file_filter_add_pattern(filter, "*");
      continue;
    }
    std::string pattern = "*.";
    for (char c : extension) {
      unsigned char u = static_cast<unsigned char>(c);
      pattern += {'[', static_cast<char>(std::tolower(u)), static_cast<char>(std::toupper(u)), ']'};
    }
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  }
  return filter;
}

// Shows `dialog`, waits until it closes and releases it.
std::optional<std::filesystem::path> run_dialog(GtkFileChooserNative* dialog) {
  std::optional<std::filesystem::path> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // The file name in the file system's own bytes; the command turns it into text.
    if (char* file_name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(file_name);
      g_free(file_name);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

// The chooser asked about replacing the name as typed; a name that gains its suffix only here gets
// the same question, so that an existing workbook is never replaced unasked.
bool confirm_replacing(const std::filesystem::path& path) {
  gchar* name = g_filename_display_basename(path.c_str());
  GtkWidget* question = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
      "A file named \"%s\" already exists. Do you want to replace it?", name);
  g_free(name);
  gtk_window_set_title(GTK_WINDOW(question), "Replace workbook?");
  gtk_dialog_add_buttons(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
  const bool replace = gtk_dialog_run(GTK_DIALOG(question)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(question);
  return replace;
}

}  // namespace

std::optional<std::filesystem::path> run_open_file_dialog(const std::string& title) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_add_filter(chooser, extension_filter("Spreadsheets", {"xlsx", "csv", "tsv"}));
  gtk_file_chooser_add_filter(chooser, extension_filter("All Files", {"*"}));
  return run_dialog(dialog);
}

std::optional<std::filesystem::path> run_save_workbook_dialog() {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Save ZIP totals workbook", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_current_name(chooser, "deidentified-zip-codes.xlsx");
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_add_filter(chooser, extension_filter("Excel Workbook", {"xlsx"}));
  std::optional<std::filesystem::path> chosen = run_dialog(dialog);
  if (!chosen) return chosen;
  std::filesystem::path named = with_workbook_suffix(*chosen);
  std::error_code ignored;
  if (named != *chosen && std::filesystem::exists(named, ignored) && !confirm_replacing(named)) {
    return std::nullopt;
  }
  return named;
}

std::optional<std::filesystem::path> run_folder_dialog() {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Choose folder for de-identified files", nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", nullptr);
  return run_dialog(dialog);
}

std::optional<std::filesystem::path> run_save_text_dialog(const std::string& title,
                                                          const std::string& default_name) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // A proposed name with a folder opens the dialog in that folder.
  const std::filesystem::path proposed(default_name);
  if (proposed.is_absolute() && proposed.has_filename()) {
    gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
  } else {
    gtk_file_chooser_set_current_name(chooser, default_name.c_str());
  }
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  return run_dialog(dialog);
}

}  // namespace ledgerloom::shell
