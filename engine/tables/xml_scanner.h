// A strict, namespace-aware streaming reader of one XML part in UTF-8: the worksheet and the shared
// strings, the parts that hold nearly all of a workbook's bytes.
//
// It accepts exactly the documents that the reference parser (expat, which reads the small parts)
// accepts as namespace-well-formed XML 1.0, and reports the same things: elements with their
// namespace and local name, attributes with normalised values, and character data with line
// ends normalised and references replaced. CDATA sections are character data; comments and
// processing instructions are checked and skipped. A document type declaration is refused with
// its own message (no workbook part has one, and refusing it rules out entity expansion) at the
// point where the reference parser reports it, and elements may nest at most MAX_XML_DEPTH deep.
//
// A part in another encoding (a UTF-16 byte order or zero bytes at its start, or an XML
// declaration that names an encoding other than UTF-8) is not read here: `reads_utf8` says so,
// and `replay` hands the part to the reference parser unchanged.
//
// Errors are raised as "Could not read {file}: its part {name} is not well-formed XML ({what} at
// line {l}, column {c})." in the reference parser's words and with its line and column counting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/tables/xml_part.h"

namespace ledgerloom {

// One attribute of a start tag. The views stay valid until the next call of `next`.
struct XmlAttribute {
  std::string_view qname;  // as written, prefix included
  std::string_view local;  // without the prefix
  std::uint32_t ns = 0;    // namespace identifier; 0 when the name has no prefix
  std::string_view value;  // normalised: references replaced, tab and line ends become spaces
};

enum class XmlEvent : std::uint8_t { start_element, end_element, text, end_document };

class XmlScanner {
 public:
  // The identifier of "no namespace".
  static constexpr std::uint32_t NO_NAMESPACE = 0;

  // Reads the start of the part: a byte-order mark and the XML declaration. Raises for a
  // broken declaration or a failing read. With `allow_no_root`, a part that holds no element at
  // all (no bytes, white space, comments) ends without error; otherwise it is "no element found".
  XmlScanner(XmlPart& part, bool allow_no_root);
  ~XmlScanner();
  XmlScanner(const XmlScanner&) = delete;
  XmlScanner& operator=(const XmlScanner&) = delete;

  // False when the part is in another encoding than UTF-8 and must be read by the reference
  // parser from `replay`.
  bool reads_utf8() const { return utf8_; }
  // The whole part again, the bytes already read followed by the rest. Only when !reads_utf8().
  XmlPart replay();

  // The identifier that names in namespace `uri` will carry; the same for the same text.
  std::uint32_t namespace_id(std::string_view uri);

  // The next event. Raises at the first fault. An empty-element tag gives a start and an end;
  // character data may come in several pieces; after `end_document` every call repeats it.
  XmlEvent next();

  // The current start tag's name and attributes (after `start_element`).
  std::uint32_t ns() const { return ns_; }
  std::string_view local() const { return local_; }
  std::span<const XmlAttribute> attributes() const { return attributes_; }
  // The current piece of character data (after `text`); valid until the next call of `next`.
  std::string_view text() const { return text_; }
  // Whether the document's root element has begun.
  bool saw_root() const { return saw_root_; }

  // How many bytes of the part the events so far have taken, and those read beyond them that no
  // event has taken yet (valid until the next call of `next`); whether the part's end is read.
  std::uint64_t offset() const { return base_ + cursor_; }
  std::string_view unread() const { return {buffer_.get() + cursor_, limit_ - cursor_}; }
  bool read_to_end() const { return eof_; }
  // The line (from 1) and column (from 0) at `offset()`, counted as in error messages; and a new
  // count from there, for a part that stands for the rest of another one.
  std::pair<std::uint64_t, std::uint64_t> position();
  void set_position(std::uint64_t line, std::uint64_t column);

 private:
  enum class Mode : std::uint8_t { prolog, content, cdata, epilog, done };
  enum class Step : std::uint8_t { event, skipped, more };

  struct RawAttribute {
    const char* name;
    std::size_t name_length;
    std::size_t prefix_length;  // 0 without a prefix
    const char* value;
    std::size_t value_length;
    bool plain;  // the value needs no normalisation
  };
  struct OpenElement {
    std::size_t name_end;   // end of its raw name in open_names_
    std::size_t undo_mark;  // namespace bindings to undo when it ends
  };
  struct Undo {
    std::uint32_t slot;  // DEFAULT_SLOT for the default namespace
    std::uint32_t previous;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  using TextMap = std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>;

  void read_start();
  void refill();
  void count_position(std::size_t upto);
  [[noreturn]] void fail(int code, const char* at);
  [[noreturn]] void fail_at_end();
  [[noreturn]] void fail_depth();

  Step unexpected_byte(const char* at, const char* limit);
  bool step_over_character(const char*& p, const char* limit);
  Step prolog_step();
  Step content_step();
  Step cdata_step();
  Step epilog_step();
  Step end_document(const char* p);
  Step text_event(const char* start, const char* end);
  Step line_end_event(const char* cr);
  Step prolog_junk(const char* p, const char* limit);
  Step document_type(const char* p, const char* limit);
  Step misc_markup(const char* p, const char* limit);
  Step start_tag(const char* p, const char* limit);
  Step end_tag(const char* p, const char* limit);
  Step reference(const char* p, const char* limit);
  Step comment(const char* p, const char* limit);
  const char* markup_end(const char* q, const char* limit, char closer);
  Step processing_instruction(const char* p, const char* limit, bool* is_declaration,
                              const char** body, const char** after);
  Step skip_processing_instruction(const char* p, const char* limit);
  void finish_start_tag(const char* tag, const char* name_end, std::size_t prefix_length);
  void decode_value(const char* tag, const RawAttribute& raw);
  void bind(const char* tag, std::string_view prefix, std::string_view uri, bool is_default);
  std::uint32_t prefix_namespace(std::string_view prefix);
  void close_element();
  void parse_declaration(const char* body, const char* end);

  XmlPart& part_;
  bool allow_no_root_;
  bool utf8_ = true;

  // Bytes [cursor_, limit_) of buffer_ are read and not yet consumed; buffer_[0] is byte base_
  // of the part. A few zero bytes always follow limit_: no XML character is zero, so every scan
  // loop stops there without a bounds test.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t cursor_ = 0;
  std::size_t limit_ = 0;
  std::uint64_t base_ = 0;
  bool eof_ = false;

  // Line and column of buffer offset counted_, counted as the reference parser counts them.
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 0;
  std::size_t counted_ = 0;
  bool after_cr_ = false;

  Mode mode_ = Mode::prolog;
  bool saw_root_ = false;
  bool pending_end_ = false;  // the end of an empty-element tag is still to be reported
  XmlEvent event_ = XmlEvent::end_document;

  std::uint32_t ns_ = NO_NAMESPACE;
  std::string_view local_;
  std::string_view text_;
  std::vector<XmlAttribute> attributes_;
  std::vector<RawAttribute> raw_attributes_;
  std::string values_;      // normalised attribute values of the current start tag
  char character_[4] = {};  // one character of a reference

  std::string open_names_;  // raw names of the open elements, one after the other
  std::vector<OpenElement> open_;

  TextMap namespaces_;                // namespace text -> identifier
  TextMap prefixes_;                  // prefix -> slot
  std::vector<std::uint32_t> bound_;  // per slot, the namespace its prefix is bound to (0: none)
  std::uint32_t default_ns_ = NO_NAMESPACE;
  std::vector<Undo> undo_;
  std::string cached_prefix_;  // the prefix looked up last, and its slot
  std::uint32_t cached_slot_ = 0;
};

}  // namespace ledgerloom
