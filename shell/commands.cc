/*
 * Turns a call from the page into dialog, file or tool work, and the outcome into one JSON reply.
 * dispatch_command matches the name, decodes the argument text, and only then calls the platform
 * or a tool, so arguments that do not decode open no dialog and start no run. The decoders throw
 * Error with a short reason, decoding puts the key and command in front of it, and the catch in
 * dispatch_command makes it a rejection. The record and the client list pass through ordered_json,
 * which keeps the keys in the order the tools sent them.
 */
#include "shell/commands.h"

#include <array>
#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "shell/lossy_text.h"
#include "shell/report_command.h"
#include "shell/saved_text.h"
#include "shell/strict_json.h"
#include "shell/tool_runner.h"

namespace ledgerloom::shell {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Texts that do not hold valid UTF-8 (a localised system message, an odd command name) are
// repaired rather than refused, so that a reply is always sent.
std::string to_text(const ordered_json& value) {
  // The indent of -1 gives one line without padding. With the library's default handler, dump
  // throws its own exception on invalid UTF-8, which a catch for Error would let through; replace
  // puts U+FFFD there instead.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

CommandReply resolve(const ordered_json& value) { return {true, to_text(value)}; }
CommandReply reject(const std::string& message) { return {false, to_text(message)}; }

// A cancelled dialog is an ordinary outcome: its empty path becomes JSON null in a resolved reply,
// not a rejection.
ordered_json path_reply(const std::optional<std::filesystem::path>& path) {
  if (!path) return nullptr;
  return path_to_string(*path);
}

// The run record as the tool sent it, keys in its order; null when it sent none.
ordered_json record_json(const std::optional<std::string>& record) {
  if (!record) return nullptr;
  // With exceptions turned off, malformed text gives a discarded value, which is not an object
  // either. Bad JSON, an array and a bare number therefore end as null alike, and the rest of the
  // reply survives.
  ordered_json value = ordered_json::parse(*record, nullptr, false);
  return value.is_object() ? value : ordered_json(nullptr);
}

ordered_json tool_output_json(const ToolOutput& output) {
  ordered_json object = ordered_json::object();
  object["stdout"] = output.stdout_text;
  object["stderr"] = output.stderr_text;
  object["record"] = record_json(output.record);
  return object;
}

ordered_json report_result_json(const ReportResult& result) {
  ordered_json object = ordered_json::object();
  object["report"] = tool_output_json(result.report);
  // The key stays in the object as null when the second tool did not run, so the page finds the
  // same two keys after each finished run.
  object["anonymize"] = result.anonymize ? tool_output_json(*result.anonymize) : nullptr;
  return object;
}

// type_name is the JSON kind, so 7 sent as a title reads: expected a string, found number.
std::string invalid_type(std::string_view field, std::string_view expected, const json& found) {
  return "invalid type for `" + std::string(field) + "`: expected " + std::string(expected) +
         ", found " + found.type_name();
}

std::string decode_text(const json& value, std::string_view field) {
  // The kind is tested before get, because get on another kind throws the library's exception,
  // which the handlers for Error do not catch.
  if (!value.is_string()) throw Error(invalid_type(field, "a string", value));
  return value.get<std::string>();
}

bool decode_boolean(const json& value, std::string_view field) {
  // Nothing is converted: 1, null and "yes" are refused, not read as true or false.
  if (!value.is_boolean()) throw Error(invalid_type(field, "a boolean", value));
  return value.get<bool>();
}

// The fields of `ReportOptions` in their order, which is also the order of the array form.
constexpr std::array<std::string_view, 6> REPORT_OPTION_FIELDS = {
    "clientPath", "transactionPath", "outputPath", "deidentify", "deidentifyDir", "debugMatching"};

// Members beside the six of the object form, absent meaning false: a page that leaves a box
// unticked sends what it always did. The array form keeps its six elements.
constexpr std::string_view WITH_AUDIT_FIELD = "withAudit";
constexpr std::string_view WITH_FILING_FIELD = "withFiling";
// Likewise: the decisions file both tools apply, sent only once the user has one.
constexpr std::string_view DECISIONS_PATH_FIELD = "decisionsPath";

// The window's choices about the inputs, members of the options object beside the paths: absent,
// a run sends what it always did.
constexpr std::string_view COLUMNS_FIELD = "columns";
constexpr std::string_view HEADER_ROWS_FIELD = "headerRows";
constexpr std::string_view DELIMITERS_FIELD = "delimiters";

// `columns`: {"zip-column": "Postal Code", "transaction-type-column": null, ...}; `headerRows`:
// {"clients": 4}; `delimiters`: {"transactions": ";"}. Each key of `columns` must be a column
// option of the tools; the tools check the rest as for any command line.
InputChoices decode_input_choices(const json& options) {
  InputChoices choices;
  // Gives a pointer into options, or null when the member is absent. A member that is present must
  // be an object, so an explicit null is refused and does not count as absent.
  const auto member = [&](std::string_view field) -> const json* {
    const auto found = options.find(std::string(field));
    if (found == options.end()) return nullptr;
    if (!found->is_object()) throw Error(invalid_type(field, "an object", *found));
    return &*found;
  };
  if (const json* columns = member(COLUMNS_FIELD)) {
    // json sorts object keys, so the choices are stored in alphabetical order of option, whatever
    // order the page sent.
    for (const auto& [option, header] : columns->items()) {
      if (!is_column_option(option)) {
        throw Error("unknown column option `" + option + "` in `" + std::string(COLUMNS_FIELD) +
                    "`");
      }
      if (header.is_null()) {
        // A null header is kept as an entry without a value, which differs from an option the page
        // did not name: that one gets no entry.
        choices.columns.emplace_back(option, std::nullopt);
      } else {
        choices.columns.emplace_back(option, decode_text(header, option));
      }
    }
  }
  const auto per_file = [](const json& object, const char* file) -> const json* {
    // A file's key holding null is still found, so it goes on to the check of its value and fails
    // there; leaving the key out is the way to make no choice.
    const auto found = object.find(file);
    return found == object.end() ? nullptr : &*found;
  };
  if (const json* rows = member(HEADER_ROWS_FIELD)) {
    const auto row = [&](const char* file) -> std::optional<long> {
      const json* value = per_file(*rows, file);
      if (!value) return std::nullopt;
      // The kind is tested first, since get would throw the library's exception on a text. 4
      // passes, 0 is too small, and 4.0 is refused because it is stored as a floating-point
      // number.
      if (!value->is_number_integer() || value->get<long>() < 1) {
        throw Error(invalid_type(file, "a row number of 1 or more", *value));
      }
      return value->get<long>();
    };
    choices.client_header_row = row("clients");
    choices.transaction_header_row = row("transactions");
  }
  if (const json* delimiters = member(DELIMITERS_FIELD)) {
    const auto delimiter = [&](const char* file) -> std::optional<std::string> {
      const json* value = per_file(*delimiters, file);
      if (!value) return std::nullopt;
      return decode_text(*value, file);
    };
    choices.client_delimiter = delimiter("clients");
    choices.transaction_delimiter = delimiter("transactions");
  }
  return choices;
}

// Works in two passes: first it collects pointers into value from either form, then it decodes
// them in one place, so both forms give the same type errors. A missing field is therefore
// reported before a wrong type in another one. value must outlive the pointers, which it does as
// the caller's object.
ReportOptions decode_report_options(const json& value) {
  std::array<const json*, REPORT_OPTION_FIELDS.size()> fields{};
  const json* with_audit = nullptr;
  const json* with_filing = nullptr;
  const json* decisions_path = nullptr;
  if (value.is_object()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Only an absent key counts as missing. A null is found here and refused later by its
      // decoder, as "expected a boolean, found null" for debugMatching.
      const auto member = value.find(std::string(REPORT_OPTION_FIELDS[i]));
      if (member == value.end()) {
        throw Error("missing field `" + std::string(REPORT_OPTION_FIELDS[i]) + "`");
      }
      fields[i] = &*member;
    }
    if (const auto member = value.find(std::string(WITH_AUDIT_FIELD)); member != value.end()) {
      with_audit = &*member;
    }
    if (const auto member = value.find(std::string(WITH_FILING_FIELD)); member != value.end()) {
      with_filing = &*member;
    }
    if (const auto member = value.find(std::string(DECISIONS_PATH_FIELD)); member != value.end()) {
      decisions_path = &*member;
    }
  } else if (value.is_array()) {
    if (value.size() != fields.size()) {
      throw Error("invalid length " + std::to_string(value.size()) + ", expected an array of " +
                  std::to_string(fields.size()) + " elements");
    }
    // Element i takes the place of field i, so the order of REPORT_OPTION_FIELDS is part of what
    // the page relies on, and the fixed indexes 0 to 5 below must change together with it.
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = &value[i];
  } else {
    throw Error(std::string("invalid type: expected an object or an array of ") +
                std::to_string(fields.size()) + " elements, found " + value.type_name());
  }
  ReportOptions options;
  options.client_path = decode_text(*fields[0], REPORT_OPTION_FIELDS[0]);
  options.transaction_path = decode_text(*fields[1], REPORT_OPTION_FIELDS[1]);
  options.output_path = decode_text(*fields[2], REPORT_OPTION_FIELDS[2]);
  options.deidentify = decode_boolean(*fields[3], REPORT_OPTION_FIELDS[3]);
  options.deidentify_dir = decode_text(*fields[4], REPORT_OPTION_FIELDS[4]);
  options.debug_matching = decode_boolean(*fields[5], REPORT_OPTION_FIELDS[5]);
  if (with_audit) options.with_audit = decode_boolean(*with_audit, WITH_AUDIT_FIELD);
  if (with_filing) options.with_filing = decode_boolean(*with_filing, WITH_FILING_FIELD);
  if (decisions_path) options.decisions_path = decode_text(*decisions_path, DECISIONS_PATH_FIELD);
  // The array form has no place for these choices, so inputs keeps its default there.
  if (value.is_object()) options.inputs = decode_input_choices(value);
  return options;
}

// The one argument `key` of a command, found in the page's argument object.
const json& argument(const json& arguments, const std::string& key) {
  // Without this check, find on an array would simply find nothing, and the page would be told of
  // a missing key instead of the wrong kind of arguments.
  if (!arguments.is_object()) {
    throw Error(std::string("expected an object of arguments, found ") + arguments.type_name());
  }
  const auto member = arguments.find(key);
  if (member == arguments.end()) throw Error("missing required key `" + key + "`");
  // The reference points into arguments, so the parsed object must stay alive while the caller
  // uses it.
  return *member;
}

// Runs `decode` for the argument `key` of `command`; a failure becomes the "invalid args" text.
template <typename Decode>
auto decoding(std::string_view command, const std::string& key, Decode decode) {
  // Only Error gets the prefix; an exception of another type passes through unchanged.
  try {
    return decode();
  } catch (const Error& error) {
    throw Error("invalid args `" + key + "` for command `" + std::string(command) +
                "`: " + error.what());
  }
}

// Decodes the argument `key` of `command` with `decode`.
template <typename Decode>
auto decode_argument(std::string_view command, const std::string& key,
                     std::string_view arguments_json, Decode decode) {
  // The parsed object is a temporary that lives until the end of the return expression. That is
  // long enough for decode, provided its result is a value and holds no reference into the JSON.
  return decoding(command, key,
                  [&] { return decode(argument(parse_json_strictly(arguments_json), key)); });
}

// The text arguments `keys` of `command`, read from one reading of the argument object (which
// may be megabytes long); a failure to read it counts against the first key.
std::vector<std::string> decode_text_arguments(std::string_view command,
                                               std::string_view arguments_json,
                                               const std::vector<std::string>& keys) {
  // keys must not be empty, because the first one names a failed parse. Keeping the object in a
  // local also keeps the references from argument valid through the loop.
  const json arguments =
      decoding(command, keys.front(), [&] { return parse_json_strictly(arguments_json); });
  std::vector<std::string> texts;
  for (const std::string& key : keys) {
    // Texts are stored in the order of keys, and callers pick them by position. The first key that
    // fails ends the loop and is the one named.
    texts.push_back(
        decoding(command, key, [&] { return decode_text(argument(arguments, key), key); }));
  }
  return texts;
}

// The path `pick` chooses of what the last run wrote, handed to `open`.
template <typename Pick, typename Open>
CommandReply open_written(const std::optional<WrittenFiles>& written, Pick pick, const Open& open) {
  const std::optional<std::filesystem::path> path =
      written ? pick(*written) : std::optional<std::filesystem::path>();
  // open is empty when the platform supplies no such function; calling it would throw
  // std::bad_function_call, so that case is rejected in the same words as a missing run.
  if (!path || !open) return reject(NOTHING_TO_OPEN);
  // When open throws, the null reply below is not reached, and the desktop's reason travels to the
  // catch in dispatch_command.
  open(*path);
  return resolve(nullptr);
}

}  // namespace

std::variant<ReportOptions, CommandReply> decode_report_call(std::string_view arguments_json) {
  try {
    // Uses the same command name, key and decoder as the run_report branch of dispatch_command, so
    // both ways of starting a run refuse bad options in the same words.
    return decode_argument("run_report", "options", arguments_json, decode_report_options);
  } catch (const Error& error) {
    return reject(error.what());
  }
}

CommandReply report_reply(const WatchedReport& run) {
  // A run that was not cancelled must hold a report, since it is dereferenced here without a test;
  // only a cancelled run may lack one.
  if (!run.cancelled) return resolve(report_result_json(ReportResult{*run.report, run.anonymize}));
  ordered_json object = ordered_json::object();
  object["cancelled"] = true;
  object["report"] = run.report ? tool_output_json(*run.report) : nullptr;
  // Built directly because resolve would mark it as a success and reject takes only a message,
  // while this rejection carries an object.
  return {false, to_text(object)};
}

CommandReply error_reply(const std::string& message) { return reject(message); }

std::string progress_event_json(std::string_view tool_name, const ToolProgress& progress) {
  ordered_json object = ordered_json::object();
  object["tool"] = tool_name;
  object["stage"] = progress.stage;
  object["done"] = progress.done;
  object["total"] = progress.total;
  if (!progress.words.empty()) object["words"] = progress.words;
  return to_text(object);
}

std::string drop_event_json(int x, int y, const std::vector<std::filesystem::path>& paths) {
  ordered_json object = ordered_json::object();
  object["x"] = x;
  object["y"] = y;
  // Set to an array before the loop so that no paths gives [] and not null.
  object["files"] = ordered_json::array();
  for (const std::filesystem::path& path : paths) {
    std::error_code ignored;
    ordered_json file = ordered_json::object();
    file["path"] = path_to_string(path);
    // The overload with an error code does not throw, so a path that is gone or cannot be examined
    // is reported as folder false and the event is still sent.
    file["folder"] = std::filesystem::is_directory(path, ignored);
    object["files"].push_back(std::move(file));
  }
  return to_text(object);
}

CommandReply dispatch_command(std::string_view name, std::string_view arguments_json,
                              const Platform& platform, const std::optional<WrittenFiles>& written,
                              const RunFollowing* following) {
  try {
    if (name == "choose_file") {
      const std::string title =
          decode_argument(name, "title", arguments_json,
                          [](const json& value) { return decode_text(value, "title"); });
      return resolve(path_reply(platform.choose_file(title)));
    }
    if (name == "choose_output") return resolve(path_reply(platform.choose_output()));
    if (name == "choose_folder") return resolve(path_reply(platform.choose_folder()));
    if (name == "save_text") {
      const std::vector<std::string> texts =
          decode_text_arguments(name, arguments_json, {"title", "defaultName", "text"});
      // The texts were decoded above, so the user is not asked for a place when there is nothing
      // valid to save.
      const std::optional<std::filesystem::path> path =
          platform.choose_text_file(texts[0], texts[1]);
      if (path) save_text_file(*path, texts[2]);
      return resolve(path_reply(path));
    }
    if (name == "write_text") {
      const std::vector<std::string> texts =
          decode_text_arguments(name, arguments_json, {"path", "text"});
      save_text_file(texts[0], texts[1]);
      return resolve(path_reply(std::filesystem::path(texts[0])));
    }
    if (name == "read_text") {
      const std::vector<std::string> texts = decode_text_arguments(name, arguments_json, {"path"});
      const std::optional<std::string> text = read_text_file(texts[0]);
      // An empty optional gives null, while a file that was read always gives a string, even one
      // of no length. Invalid bytes are repaired here before the text becomes JSON.
      return resolve(text ? ordered_json(lossy_utf8(*text)) : ordered_json(nullptr));
    }
    if (name == "list_clients") {
      const ReportOptions options =
          decode_argument(name, "options", arguments_json, decode_report_options);
      // This stands outside the inner try, so an Error from the tool keeps its own text and
      // reaches the outer catch.
      const std::string listed = list_clients(platform.resource_folder(), options,
                                              following ? following->watch.cancellation : nullptr);
      try {
        // The library throws its own exception type on bad JSON, which the outer catch for Error
        // would miss, hence the inner handler.
        return resolve(ordered_json::parse(listed));
      } catch (const nlohmann::json::exception&) {
        return reject("The report tool did not list the clients.");
      }
    }
    if (name == "run_report") {
      const ReportOptions options =
          decode_argument(name, "options", arguments_json, decode_report_options);
      const WatchedReport report = run_report_watched(platform.resource_folder(), options,
                                                      following ? following->watch : ReportWatch{});
      // Set only once the run has returned, cancelled or not. When the run throws, the caller's
      // earlier value stays as it was.
      if (following && following->written) *following->written = files_to_open(options, report);
      return report_reply(report);
    }
    if (name == "inspect_columns") {
      // Here the choices are members of the argument object itself, beside the two paths, so the
      // whole object is parsed for them. A parse failure is counted against clientPath, as
      // decode_text_arguments would do.
      const json arguments =
          decoding(name, "clientPath", [&] { return parse_json_strictly(arguments_json); });
      const std::vector<std::string> paths =
          decode_text_arguments(name, arguments_json, {"clientPath", "transactionPath"});
      // An error in headerRows or delimiters is also reported under the key columns; the reason
      // after the prefix names the member at fault.
      const InputChoices choices = decoding(name, std::string(COLUMNS_FIELD), [&] {
        if (!arguments.is_object()) throw Error("expected an object of arguments");
        return decode_input_choices(arguments);
      });
      // The text becomes the reply as it is, without passing through to_text, so it has to be a
      // complete JSON value already.
      return {true, inspect_columns(platform.resource_folder(), paths[0], paths[1], choices,
                                    following ? following->watch.cancellation : nullptr)};
    }
    if (name == "open_report") {
      // The report path is wrapped in an optional so that this choice has the same type as the one
      // for the folder, which may be absent.
      return open_written(
          written, [](const WrittenFiles& w) { return std::optional(w.report); },
          platform.open_path);
    }
    if (name == "show_report_in_folder") {
      return open_written(
          written, [](const WrittenFiles& w) { return std::optional(w.report); },
          platform.show_in_folder);
    }
    if (name == "open_deidentified_folder") {
      return open_written(
          written, [](const WrittenFiles& w) { return w.deidentified_folder; }, platform.open_path);
    }
  } catch (const Error& error) {
    return reject(error.what());
  }
  // Each branch above returns, so only a name that matched none of them arrives here. Names are
  // compared with their full length, including trailing spaces and NULs.
  return reject("Command " + std::string(name) + " not found");
}

}  // namespace ledgerloom::shell
