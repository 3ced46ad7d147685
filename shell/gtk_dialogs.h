// The native dialogs behind the commands "choose_file", "choose_output", "choose_folder" and
// "save_text", on GTK. Each is a stand-alone dialog (no parent window) that blocks in its own loop
// until the user closes it, and gives the chosen path as the file system has it, or nothing on
// cancel.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ledgerloom::shell {

// Opens one existing file. Filters, in order: "Spreadsheets" (.xlsx, .csv, .tsv), "All Files".
std::optional<std::filesystem::path> run_open_file_dialog(const std::string& title);

// Names the report workbook to write: title "Save ZIP totals workbook", proposed name
// "deidentified-zip-codes.xlsx", filter "Excel Workbook" (.xlsx). Asks before replacing a file.
std::optional<std::filesystem::path> run_save_workbook_dialog();

// Chooses the folder for the de-identified files: title "Choose folder for de-identified files".
std::optional<std::filesystem::path> run_folder_dialog();

// Names a text file to write: `title`, proposed name `default_name`, no filter. Asks before
// replacing a file.
std::optional<std::filesystem::path> run_save_text_dialog(const std::string& title,
                                                          const std::string& default_name);

}  // namespace ledgerloom::shell
