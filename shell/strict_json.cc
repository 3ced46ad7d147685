#include "shell/strict_json.h"

#include <string>
#include <vector>

#include "engine/base/error.h"

namespace ledgerloom::shell {

namespace {

using nlohmann::json;

// Builds the document like the library's own reader, but sees every member name as it comes, so
// a repeated one is caught instead of overwriting the first.
class StrictBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(number_integer_t value) { return add(value); }
  bool number_unsigned(number_unsigned_t value) { return add(value); }
  bool number_float(number_float_t value, const string_t&) { return add(value); }
  bool string(string_t& value) { return add(std::move(value)); }
  bool binary(binary_t& value) { return add(json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    json& object = *open_values_.back();
    if (object.contains(name)) return fail("duplicate field `" + name + "`");
    member_ = &object[name];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // The library's message starts with its own error code in brackets; the page needs only
    // the reason.
    std::string message = error.what();
    if (const std::size_t end = message.find("] ");
        !message.empty() && message[0] == '[' && end != std::string::npos) {
      message.erase(0, end + 2);
    }
    return fail(message);
  }

  json take() { return std::move(document_); }
  const std::string& reason() const { return reason_; }

 private:
  // Places a value where the reader stands: the document, the next array element or the member
  // whose name was just read. Returns where it went.
  json* place(json&& value) {
    if (open_values_.empty()) {
      document_ = std::move(value);
      return &document_;
    }
    json& container = *open_values_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool add(json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(json&& container) {
    if (open_values_.size() >= MAX_JSON_DEPTH) return fail("values nest too deeply");
    open_values_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_values_.pop_back();
    return true;
  }
  bool fail(std::string reason) {
    reason_ = std::move(reason);
    return false;
  }

  json document_;
  std::vector<json*> open_values_;
  json* member_ = nullptr;
  std::string reason_;
};

}  // namespace

nlohmann::json parse_json_strictly(std::string_view text) {
  StrictBuilder builder;
  if (!json::sax_parse(text.begin(), text.end(), &builder)) throw Error(builder.reason());
  return builder.take();
}

}  // namespace ledgerloom::shell
