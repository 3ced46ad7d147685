#include "engine/tables/xml_scanner.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/base/error.h"
#include "engine/tables/xml_name_chars.h"

namespace ledgerloom {
namespace {

constexpr std::string_view XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view XMLNS_NAMESPACE = "http://www.w3.org/2000/xmlns/";
constexpr std::string_view DOCTYPE = "<!DOCTYPE";

// The buffer starts small for the many small parts and grows to its working size while a part
// keeps filling it.
constexpr std::size_t FIRST_CAPACITY = std::size_t{16} << 10;
constexpr std::size_t WORKING_CAPACITY = std::size_t{128} << 10;
// Zero bytes kept after the data: scan loops stop at them, and look-ahead never leaves the block.
constexpr std::size_t PADDING = 64;
constexpr std::uint32_t DEFAULT_SLOT = std::numeric_limits<std::uint32_t>::max();
// Up to this many attributes, duplicates are looked for pair by pair.
constexpr std::size_t SMALL_ATTRIBUTE_COUNT = 16;

// Byte classes. Every byte that ends a plain run in some context is a stop byte there; zero is a
// stop byte everywhere, which is what lets the loops run without bounds tests.
enum : std::uint8_t {
  NAME_START = 1 << 0,   // ASCII letters and '_'
  NAME_CHAR = 1 << 1,    // and digits, '.', '-'
  SPACE = 1 << 2,        // ' ', tab, line feed, carriage return
  TEXT_STOP = 1 << 3,    // in character data: markup, ']', carriage return, controls, non-ASCII
  VALUE_STOP = 1 << 4,   // in attribute values: quotes, markup, every control, non-ASCII
  MARKUP_STOP = 1 << 5,  // in comments and processing instructions: '-', '?', controls, non-ASCII
  CDATA_STOP = 1 << 6,   // in CDATA sections: ']', carriage return, controls, non-ASCII
};

constexpr std::array<std::uint8_t, 256> BYTE_CLASSES = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    const bool bad_control = c < 0x20 && !space;
    const bool high = c >= 0x80;
    std::uint8_t bits = 0;
    if (letter) bits |= NAME_START | NAME_CHAR;
    if (digit || c == '.' || c == '-') bits |= NAME_CHAR;
    if (space) bits |= SPACE;
    if (bad_control || high || c == '<' || c == '&' || c == ']' || c == '\r') bits |= TEXT_STOP;
    if (c < 0x20 || high || c == '<' || c == '&' || c == '"' || c == '\'') bits |= VALUE_STOP;
    if (bad_control || high || c == '-' || c == '?') bits |= MARKUP_STOP;
    if (bad_control || high || c == ']' || c == '\r') bits |= CDATA_STOP;
    classes[static_cast<std::size_t>(c)] = bits;
  }
  return classes;
}();

inline std::uint8_t byte_class(const char* p) {
  return BYTE_CLASSES[static_cast<unsigned char>(*p)];
}
inline unsigned char byte_at(const char* p) { return static_cast<unsigned char>(*p); }

// Equality of two short texts, without a library call for the few bytes that names have.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The length (2 to 4) of the UTF-8 sequence at p when it encodes an XML character; 0 when it is
// malformed, overlong, a surrogate, U+FFFE, U+FFFF or beyond U+10FFFF; -1 when it runs past
// `limit` (more bytes are needed to tell).
inline int utf8_sequence(const char* p, const char* limit) {
  const unsigned b0 = byte_at(p);
  int length;
  if (b0 < 0xC0) return 0;  // a continuation byte on its own
  if (b0 < 0xE0) {
    length = 2;
  } else if (b0 < 0xF0) {
    length = 3;
  } else if (b0 < 0xF5) {
    length = 4;
  } else {
    return 0;
  }
  if (limit - p < length) return -1;
  const unsigned b1 = byte_at(p + 1);
  const auto continuation = [](unsigned b) { return (b & 0xC0) == 0x80; };
  switch (length) {
    case 2:
      return b0 >= 0xC2 && continuation(b1) ? 2 : 0;
    case 3: {
      const unsigned b2 = byte_at(p + 2);
      if (!continuation(b2) || (b0 == 0xEF && b1 == 0xBF && b2 > 0xBD)) return 0;
      if (b0 == 0xE0) return b1 >= 0xA0 && b1 <= 0xBF ? 3 : 0;
      if (b0 == 0xED) return b1 >= 0x80 && b1 <= 0x9F ? 3 : 0;
      return continuation(b1) ? 3 : 0;
    }
    default: {
      if (!continuation(byte_at(p + 2)) || !continuation(byte_at(p + 3))) return 0;
      if (b0 == 0xF0) return b1 >= 0x90 && b1 <= 0xBF ? 4 : 0;
      if (b0 == 0xF4) return b1 >= 0x80 && b1 <= 0x8F ? 4 : 0;
      return continuation(b1) ? 4 : 0;
    }
  }
}

inline std::uint32_t code_point(const char* p, int length) {
  const auto b = [p](int i) { return static_cast<std::uint32_t>(byte_at(p + i)); };
  switch (length) {
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

int encode_utf8(std::uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Whether a character reference may name this character.
bool is_xml_char(std::uint32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF && c < 0x110000;
}

// The character a predefined entity stands for; 0 for any other name.
char predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return 0;
}

enum class Scan : std::uint8_t { ok, more, bad };

// Where colons may stand in a name: one, between two names (element and attribute names); none
// (entity names, processing instruction targets); any, unchecked (end tags, which must repeat
// their start tag's name exactly anyway).
enum class Colons : std::uint8_t { one, none, any };

Scan non_ascii_name_char(const char*& p, const char* limit, bool first, const char** bad) {
  const int length = utf8_sequence(p, limit);
  if (length < 0) return Scan::more;
  const std::uint32_t c = length == 0 ? 0 : code_point(p, length);
  if (length == 0 || !(first ? is_xml_name_start(c) : is_xml_name_char(c))) {
    *bad = p;
    return Scan::bad;
  }
  p += length;
  return Scan::ok;
}

// Scans the character that starts a name (or the local part after a colon) and leaves p after it.
inline Scan scan_name_start(const char*& p, const char* limit, const char** bad) {
  if (byte_class(p) & NAME_START) {
    ++p;
    return Scan::ok;
  }
  if (byte_at(p) >= 0x80) return non_ascii_name_char(p, limit, true, bad);
  if (p >= limit) return Scan::more;
  *bad = p;
  return Scan::bad;
}

// Scans the name that starts at p and leaves p on the first byte after it, which the caller
// judges (the zero after the data included). `prefix_length` receives the length before the colon
// (0 without one).
inline Scan scan_name(const char*& p, const char* limit, Colons colons, std::size_t* prefix_length,
                      const char** bad) {
  const char* start = p;
  if (const Scan scan = scan_name_start(p, limit, bad); scan != Scan::ok) return scan;
  for (;;) {
    while (byte_class(p) & NAME_CHAR) ++p;
    const unsigned char c = byte_at(p);
    if (c == ':') {
      if (colons == Colons::any) {
        ++p;
        continue;
      }
      if (colons == Colons::none || *prefix_length != 0) {
        *bad = p;
        return Scan::bad;
      }
      *prefix_length = static_cast<std::size_t>(p - start);
      ++p;
      if (const Scan scan = scan_name_start(p, limit, bad); scan != Scan::ok) return scan;
    } else if (c >= 0x80) {
      const Scan scan = non_ascii_name_char(p, limit, false, bad);
      if (scan != Scan::ok) return scan;
    } else {
      return Scan::ok;
    }
  }
}

struct Reference {
  bool is_character = false;
  std::uint32_t character = 0;  // beyond U+10FFFF when too large
  std::string_view name;
};

// Scans the reference that starts with the '&' at p, and leaves p after its ';'.
Scan scan_reference(const char*& p, const char* limit, Reference* reference, const char** bad) {
  const char* q = p + 1;
  if (*q == '#') {
    ++q;
    const bool hex = *q == 'x';
    if (hex) ++q;
    const char* digits = q;
    std::uint32_t value = 0;
    for (;; ++q) {
      const unsigned char c = byte_at(q);
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else if (c == ';' && q > digits) {
        break;
      } else {
        if (q >= limit) return Scan::more;
        *bad = q;
        return Scan::bad;
      }
      if (value < 0x110000) value = value * (hex ? 16 : 10) + digit;
    }
    reference->is_character = true;
    reference->character = value;
    p = q + 1;
    return Scan::ok;
  }
  const char* name = q;
  std::size_t no_prefix = 0;
  const Scan scan = scan_name(q, limit, Colons::none, &no_prefix, bad);
  if (scan != Scan::ok) return scan;
  if (*q != ';') {
    if (q >= limit) return Scan::more;
    *bad = q;
    return Scan::bad;
  }
  reference->is_character = false;
  reference->name = std::string_view(name, static_cast<std::size_t>(q - name));
  p = q + 1;
  return Scan::ok;
}

inline bool same_key(std::string_view a, std::string_view b) { return same_text(a, b); }
inline bool same_key(const std::pair<std::uint32_t, std::string_view>& a,
                     const std::pair<std::uint32_t, std::string_view>& b) {
  return a.first == b.first && same_text(a.second, b.second);
}

// The position of the first item that equals an earlier one, or `count` when all differ.
template <typename KeyOf>
std::size_t first_duplicate(std::size_t count, KeyOf key_of) {
  if (count <= SMALL_ATTRIBUTE_COUNT) {
    for (std::size_t i = 1; i < count; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (same_key(key_of(i), key_of(j))) return i;
      }
    }
    return count;
  }
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key_of(a) < key_of(b); });
  std::size_t first = count;
  for (std::size_t i = 1; i < count; ++i) {
    if (key_of(order[i]) == key_of(order[i - 1])) first = std::min(first, order[i]);
  }
  return first;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

bool is_declaration_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One pseudo-attribute of the XML declaration: white space, a name, '=', a quoted value of
// letters, digits, '.', '-' and '_'. Returns false with `bad` set for anything else; leaves
// `name` empty at the end of the declaration.
bool declaration_attribute(const char*& p, const char* end, std::string_view* name,
                           std::string_view* value, const char** bad) {
  *name = {};
  if (p == end) return true;
  if (!is_declaration_space(*p)) {
    *bad = p;
    return false;
  }
  while (p != end && is_declaration_space(*p)) ++p;
  if (p == end) return true;
  const char* name_begin = p;
  const char* name_end;
  for (;;) {
    if (p == end || byte_at(p) >= 0x80) {
      *bad = p;
      return false;
    }
    if (*p == '=') {
      name_end = p;
      break;
    }
    if (is_declaration_space(*p)) {
      name_end = p;
      while (p != end && is_declaration_space(*p)) ++p;
      if (p == end || *p != '=') {
        *bad = p;
        return false;
      }
      break;
    }
    ++p;
  }
  if (name_end == name_begin) {
    *bad = p;
    return false;
  }
  ++p;
  while (p != end && is_declaration_space(*p)) ++p;
  if (p == end || (*p != '"' && *p != '\'')) {
    *bad = p;
    return false;
  }
  const char quote = *p++;
  const char* value_begin = p;
  for (;; ++p) {
    if (p == end) {
      *bad = p;
      return false;
    }
    const char c = *p;
    if (c == quote) break;
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) {
      *bad = p;
      return false;
    }
  }
  *name = std::string_view(name_begin, static_cast<std::size_t>(name_end - name_begin));
  *value = std::string_view(value_begin, static_cast<std::size_t>(p - value_begin));
  ++p;
  return true;
}

}  // namespace

XmlScanner::XmlScanner(XmlPart& part, bool allow_no_root)
    : part_(part), allow_no_root_(allow_no_root) {
  capacity_ = FIRST_CAPACITY;
  buffer_.reset(new char[capacity_ + PADDING]);
  std::memset(buffer_.get(), 0, PADDING);
  // The prefix xml is bound from the start, and only ever to its own namespace.
  prefixes_.emplace("xml", 0);
  bound_.push_back(namespace_id(XML_NAMESPACE));
  read_start();
}

XmlScanner::~XmlScanner() = default;

std::uint32_t XmlScanner::namespace_id(std::string_view uri) {
  const auto found = namespaces_.find(uri);
  if (found != namespaces_.end()) return found->second;
  const auto id = static_cast<std::uint32_t>(namespaces_.size() + 1);
  namespaces_.emplace(std::string(uri), id);
  return id;
}

XmlPart XmlScanner::replay() {
  // Nothing has been dropped from the buffer before the encoding is known.
  auto kept = std::make_shared<std::pair<std::string, std::size_t>>(
      std::string(buffer_.get(), limit_), std::size_t{0});
  return XmlPart{part_.file, part_.name,
                 [kept, read = part_.read, eof = eof_](char* buffer, std::size_t capacity) {
                   auto& [bytes, served] = *kept;
                   if (served < bytes.size()) {
                     const std::size_t n = std::min(capacity, bytes.size() - served);
                     std::memcpy(buffer, bytes.data() + served, n);
                     served += n;
                     return n;
                   }
                   return eof ? std::size_t{0} : read(buffer, capacity);
                 }};
}

// ---------------------------------------------------------------------------------------------
// Bytes and positions.

void XmlScanner::refill() {
  const bool was_full = limit_ == capacity_;
  count_position(cursor_);
  const std::size_t kept = limit_ - cursor_;
  if (cursor_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + cursor_, kept);
    base_ += cursor_;
    counted_ = 0;
    cursor_ = 0;
    limit_ = kept;
  }
  // A token that fills half the buffer doubles it, so a long token is scanned again only a few
  // times; so does a part that keeps the buffer full, up to the working size.
  if (kept > capacity_ / 2 || (was_full && capacity_ < WORKING_CAPACITY)) {
    const std::size_t capacity = capacity_ * 2;
    std::unique_ptr<char[]> buffer(new char[capacity + PADDING]);
    std::memcpy(buffer.get(), buffer_.get(), kept);
    buffer_ = std::move(buffer);
    capacity_ = capacity;
  }
  // At least as many new bytes as were kept, so that rescanning a long token costs no more than
  // reading it.
  const std::size_t wanted = std::min(capacity_, kept + std::max<std::size_t>(kept, 1));
  while (limit_ < wanted) {
    const std::size_t got = part_.read(buffer_.get() + limit_, capacity_ - limit_);
    if (got == 0) {
      eof_ = true;
      break;
    }
    limit_ += got;
  }
  std::memset(buffer_.get() + limit_, 0, PADDING);
}

// Brings line and column up to buffer offset `upto`: each line end (CR LF, LF or CR) starts a
// new line, and each character, of however many bytes, is one column.
void XmlScanner::count_position(std::size_t upto) {
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.get()) + counted_;
  const auto* end = reinterpret_cast<const unsigned char*>(buffer_.get()) + upto;
  counted_ = upto;
  const auto count = [this](unsigned char c) {
    if (c == '\n') {
      if (!after_cr_) {
        ++line_;
        column_ = 0;
      }
      after_cr_ = false;
    } else if (c == '\r') {
      ++line_;
      column_ = 0;
      after_cr_ = true;
    } else {
      after_cr_ = false;
      if ((c & 0xC0) != 0x80) ++column_;
    }
  };
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i first_lead = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int breaks =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
    if (breaks == 0) {
      // Continuation bytes 0x80 to 0xBF are the signed bytes below 0xC0.
      const __m128i sums =
          _mm_sad_epu8(_mm_and_si128(_mm_cmplt_epi8(bytes, first_lead), ones), zero);
      const int continuations = _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
      column_ += static_cast<std::uint64_t>(16 - continuations);
      after_cr_ = false;
    } else {
      for (int i = 0; i < 16; ++i) count(p[i]);
    }
    p += 16;
  }
#endif
  for (; p < end; ++p) count(*p);
}

std::pair<std::uint64_t, std::uint64_t> XmlScanner::position() {
  count_position(cursor_);
  return {line_, column_};
}

void XmlScanner::set_position(std::uint64_t line, std::uint64_t column) {
  count_position(cursor_);
  line_ = line;
  column_ = column;
  after_cr_ = false;
}

void XmlScanner::fail(int code, const char* at) {
  count_position(static_cast<std::size_t>(at - buffer_.get()));
  throw Error("Could not read " + part_.file + ": its part " + part_.name +
              " is not well-formed XML (" + XML_ErrorString(static_cast<XML_Error>(code)) +
              " at line " + std::to_string(line_) + ", column " + std::to_string(column_ + 1) +
              ").");
}

void XmlScanner::fail_at_end() {
  const char* p = buffer_.get() + cursor_;
  switch (mode_) {
    case Mode::content:
      if (cursor_ == limit_) fail(XML_ERROR_NO_ELEMENTS, p);
      if (*p == '<' || *p == '&') fail(XML_ERROR_UNCLOSED_TOKEN, p);
      fail(XML_ERROR_PARTIAL_CHAR, p);
    case Mode::cdata:
      fail(XML_ERROR_UNCLOSED_CDATA_SECTION, p);
    default:
      fail(byte_at(p) >= 0x80 ? XML_ERROR_PARTIAL_CHAR : XML_ERROR_UNCLOSED_TOKEN, p);
  }
}

void XmlScanner::fail_depth() {
  throw Error("Could not read " + part_.file + ": its part " + part_.name +
              " nests elements more than " + std::to_string(MAX_XML_DEPTH) +
              " deep, which no workbook does.");
}

// The byte at `at` may not stand there: more bytes are needed when it is the end of those read so
// far, and otherwise it is an invalid token.
XmlScanner::Step XmlScanner::unexpected_byte(const char* at, const char* limit) {
  if (at >= limit) return Step::more;
  fail(XML_ERROR_INVALID_TOKEN, at);
}

// At a stop byte that its context takes no further: steps over a whole non-ASCII character, and
// returns false where the bytes read so far end (inside the character or at the end itself).
inline bool XmlScanner::step_over_character(const char*& p, const char* limit) {
  if (byte_at(p) >= 0x80) {
    const int length = utf8_sequence(p, limit);
    if (length < 0) return false;
    if (length == 0) fail(XML_ERROR_INVALID_TOKEN, p);
    p += length;
    return true;
  }
  if (p >= limit) return false;
  fail(XML_ERROR_INVALID_TOKEN, p);
}

// ---------------------------------------------------------------------------------------------
// The document's start.

void XmlScanner::read_start() {
  // Enough bytes to tell the encoding and see whether a declaration starts.
  do refill();
  while (limit_ < 8 && !eof_);
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.get());
  // UTF-16 shows in a byte-order mark or in zero bytes among the first two.
  if (limit_ >= 2 && (bytes[0] == 0 || bytes[1] == 0 || (bytes[0] == 0xFE && bytes[1] == 0xFF) ||
                      (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
    utf8_ = false;
    return;
  }
  // A document that ends inside what could begin a byte-order mark is an unfinished token.
  if ((limit_ == 1 &&
       (bytes[0] == 0 || bytes[0] == 0xEF || bytes[0] == 0xFE || bytes[0] == 0xFF)) ||
      (limit_ == 2 && bytes[0] == 0xEF && bytes[1] == 0xBB)) {
    fail(XML_ERROR_UNCLOSED_TOKEN, buffer_.get());
  }
  std::size_t start = 0;
  if (limit_ >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) start = 3;
  // The declaration is read whole before anything is consumed, so that `replay` can still give
  // the part from its first byte.
  for (;;) {
    const char* p = buffer_.get() + start;
    const char* limit = buffer_.get() + limit_;
    if (limit - p < 5 || std::memcmp(p, "<?xml", 5) != 0) break;
    bool declaration = false;
    const char* body = nullptr;
    const char* after = nullptr;
    if (processing_instruction(p, limit, &declaration, &body, &after) == Step::more) {
      if (eof_) {
        cursor_ = start;
        fail_at_end();
      }
      refill();
      continue;
    }
    if (declaration) {
      parse_declaration(body, after - 2);
      if (!utf8_) return;
      start = static_cast<std::size_t>(after - buffer_.get());
    }
    break;
  }
  cursor_ = start;
  mode_ = Mode::prolog;
}

void XmlScanner::parse_declaration(const char* p, const char* end) {
  std::string_view name, value;
  const char* bad = p;
  const auto next = [&] {
    if (!declaration_attribute(p, end, &name, &value, &bad)) fail(XML_ERROR_XML_DECL, bad);
  };
  next();
  if (name != "version") fail(XML_ERROR_XML_DECL, name.empty() ? p : name.data());
  next();
  std::string_view encoding;
  if (name == "encoding") {
    if (value.empty() ||
        !((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z'))) {
      fail(XML_ERROR_XML_DECL, value.data());
    }
    encoding = value;
    next();
  }
  if (!name.empty()) {
    if (name != "standalone") fail(XML_ERROR_XML_DECL, name.data());
    if (value != "yes" && value != "no") fail(XML_ERROR_XML_DECL, value.data());
    while (p != end && is_declaration_space(*p)) ++p;
    if (p != end) fail(XML_ERROR_XML_DECL, p);
  }
  if (!encoding.empty() && !equal_ignoring_ascii_case(encoding, "UTF-8")) utf8_ = false;
}

// ---------------------------------------------------------------------------------------------
// Events.

XmlEvent XmlScanner::next() {
  if (pending_end_) {
    pending_end_ = false;
    close_element();
    return XmlEvent::end_element;
  }
  for (;;) {
    Step step;
    switch (mode_) {
      case Mode::content:
        step = content_step();
        break;
      case Mode::prolog:
        step = prolog_step();
        break;
      case Mode::cdata:
        step = cdata_step();
        break;
      case Mode::epilog:
        step = epilog_step();
        break;
      default:
        return XmlEvent::end_document;
    }
    if (step == Step::event) return event_;
    if (step == Step::more) {
      if (eof_) fail_at_end();
      refill();
    }
  }
}

// The part ends at p, outside the root element.
XmlScanner::Step XmlScanner::end_document(const char* p) {
  if (!saw_root_ && !allow_no_root_) fail(XML_ERROR_NO_ELEMENTS, p);
  mode_ = Mode::done;
  event_ = XmlEvent::end_document;
  return Step::event;
}

XmlScanner::Step XmlScanner::prolog_step() {
  const char* p = buffer_.get() + cursor_;
  const char* limit = buffer_.get() + limit_;
  while (byte_class(p) & SPACE) ++p;
  cursor_ = static_cast<std::size_t>(p - buffer_.get());
  if (p >= limit) return eof_ ? end_document(p) : Step::more;
  if (*p != '<') return prolog_junk(p, limit);
  if (p + 1 >= limit) return Step::more;
  const unsigned char next = byte_at(p + 1);
  if ((BYTE_CLASSES[next] & NAME_START) || next >= 0x80) {
    saw_root_ = true;
    mode_ = Mode::content;
    return start_tag(p, limit);
  }
  if (next == '!') {
    if (limit - p < static_cast<std::ptrdiff_t>(DOCTYPE.size()) && !eof_) return Step::more;
    if (std::string_view(p, limit - p).starts_with(DOCTYPE)) return document_type(p, limit);
  }
  if (next != '!' && next != '?') fail(XML_ERROR_INVALID_TOKEN, p + 1);
  return misc_markup(p, limit);
}

// A document type declaration is refused with its own message where the reference parser
// reports it: at the start of its internal subset or at its end. Up to there its tokens are
// checked as the reference parser checks them, and a part that ends among them holds no element.
XmlScanner::Step XmlScanner::document_type(const char* p, const char* limit) {
  // Past the end of the bytes read so far: more are needed, or the part ends with `code` there.
  const auto unfinished = [this](int code, const char* at) {
    if (eof_) fail(code, at);
    return Step::more;
  };
  const char* q = p + DOCTYPE.size();
  if (!(byte_class(q) & SPACE)) {
    // Another declaration keyword, or no token at all.
    while (byte_class(q) & NAME_START) ++q;
    if (q >= limit) return unfinished(XML_ERROR_UNCLOSED_TOKEN, p);
    fail(byte_class(q) & SPACE ? XML_ERROR_SYNTAX : XML_ERROR_INVALID_TOKEN,
         byte_class(q) & SPACE ? p : q);
  }
  enum class Expect : std::uint8_t { name, subset_or_id, public_id, system_id, subset_or_end };
  Expect expect = Expect::name;
  for (;;) {
    while (byte_class(q) & SPACE) ++q;
    if (q >= limit) {
      if (!eof_) return Step::more;
      cursor_ = static_cast<std::size_t>(q - buffer_.get());
      return end_document(q);
    }
    const char* token = q;
    const unsigned char c = byte_at(q);
    if (c == '[' || c == '>') {
      if (expect != Expect::subset_or_id && expect != Expect::subset_or_end) {
        fail(XML_ERROR_SYNTAX, token);
      }
      throw Error("Could not read " + part_.file + ": its part " + part_.name +
                  " declares a document type, which no workbook part does.");
    }
    if (c == '"' || c == '\'') {
      for (++q; *q != static_cast<char>(c); ++q) {
        if (byte_at(q) >= 0x80) {
          const int length = utf8_sequence(q, limit);
          if (length < 0) return unfinished(XML_ERROR_PARTIAL_CHAR, q);
          if (length == 0) fail(XML_ERROR_INVALID_TOKEN, q);
          q += length - 1;
        } else if ((byte_class(q) & TEXT_STOP) && !(byte_class(q) & SPACE) && *q != '<' &&
                   *q != '&' && *q != ']') {
          if (q >= limit) return unfinished(XML_ERROR_UNCLOSED_TOKEN, token);
          fail(XML_ERROR_INVALID_TOKEN, q);
        }
      }
      ++q;
      if (q >= limit) {
        if (!eof_) return Step::more;
      } else if (!(byte_class(q) & SPACE) && *q != '>' && *q != '%' && *q != '[') {
        fail(XML_ERROR_INVALID_TOKEN, q);
      }
      if (expect == Expect::public_id) {
        // A public identifier holds letters, digits, space and a few marks only.
        constexpr std::string_view MARKS = " \r\n-'()+,./:=?;!*#@$_%";
        for (const char* r = token + 1; r < q - 1; ++r) {
          const bool alphanumeric =
              (*r >= 'a' && *r <= 'z') || (*r >= 'A' && *r <= 'Z') || (*r >= '0' && *r <= '9');
          if (!alphanumeric && MARKS.find(*r) == std::string_view::npos) {
            fail(XML_ERROR_PUBLICID, r);
          }
        }
        expect = Expect::system_id;
      } else if (expect == Expect::system_id) {
        expect = Expect::subset_or_end;
      } else {
        fail(XML_ERROR_SYNTAX, token);
      }
      continue;
    }
    if (c == '%' && q + 1 >= limit) return unfinished(XML_ERROR_UNCLOSED_TOKEN, token);
    // A name: plain, prefixed (one colon followed by a name character), or a name token.
    enum class Kind : std::uint8_t { name, prefixed, name_token };
    Kind kind = Kind::name;
    const char* bad = nullptr;
    std::size_t no_prefix = 0;
    const Scan scan = scan_name(q, limit, Colons::any, &no_prefix, &bad);
    if (scan == Scan::more) return unfinished(XML_ERROR_PARTIAL_CHAR, q);
    if (scan == Scan::bad) fail(bad == token ? XML_ERROR_SYNTAX : XML_ERROR_INVALID_TOKEN, bad);
    if (q >= limit && !eof_) return Step::more;  // the name may go on
    for (const char* colon = token; colon < q; ++colon) {
      if (*colon != ':') continue;
      if (colon + 1 >= limit) return unfinished(XML_ERROR_UNCLOSED_TOKEN, token);
      const bool name_follows = colon + 1 < q && colon[1] != ':';
      kind = kind == Kind::name && name_follows ? Kind::prefixed : Kind::name_token;
    }
    if (q < limit && !(byte_class(q) & SPACE) &&
        std::string_view(">),|[%+*?").find(*q) == std::string_view::npos) {
      fail(XML_ERROR_INVALID_TOKEN, q);
    }
    if (q < limit && (*q == '+' || *q == '*' || *q == '?')) {
      if (kind == Kind::name_token) fail(XML_ERROR_INVALID_TOKEN, q);
      fail(XML_ERROR_SYNTAX, token);
    }
    const std::string_view name(token, static_cast<std::size_t>(q - token));
    if (expect == Expect::name && kind != Kind::name_token) {
      expect = Expect::subset_or_id;
    } else if (expect == Expect::subset_or_id && kind == Kind::name && name == "SYSTEM") {
      expect = Expect::system_id;
    } else if (expect == Expect::subset_or_id && kind == Kind::name && name == "PUBLIC") {
      expect = Expect::public_id;
    } else {
      fail(XML_ERROR_SYNTAX, token);
    }
  }
}

XmlScanner::Step XmlScanner::epilog_step() {
  const char* p = buffer_.get() + cursor_;
  const char* limit = buffer_.get() + limit_;
  while (byte_class(p) & SPACE) ++p;
  cursor_ = static_cast<std::size_t>(p - buffer_.get());
  if (p >= limit) return eof_ ? end_document(p) : Step::more;
  if (*p == '<') {
    if (p + 1 >= limit) return Step::more;
    if (p[1] == '?' || p[1] == '!') return misc_markup(p, limit);
  }
  if (*p == '<') {
    // The start of another element is junk; any other '<' is no token at all.
    const unsigned char next = byte_at(p + 1);
    if (!(BYTE_CLASSES[next] & NAME_START) && next < 0x80) fail(XML_ERROR_INVALID_TOKEN, p + 1);
    fail(XML_ERROR_JUNK_AFTER_DOC_ELEMENT, p);
  }
  const unsigned char c = byte_at(p);
  if (c >= 0x80) {
    const int length = utf8_sequence(p, limit);
    if (length < 0) return Step::more;
    if (length == 0) fail(XML_ERROR_INVALID_TOKEN, p);
  } else if (c == '&' || ((BYTE_CLASSES[c] & TEXT_STOP) && c != ']')) {
    fail(XML_ERROR_INVALID_TOKEN, p);
  }
  fail(XML_ERROR_JUNK_AFTER_DOC_ELEMENT, p);
}

// Anything but white space and markup before the root element: a syntax error where the
// reference parser reads a name or another token of a declaration, an invalid token elsewhere.
XmlScanner::Step XmlScanner::prolog_junk(const char* p, const char* limit) {
  const unsigned char c = byte_at(p);
  const char* q = p;
  if (c >= 0x80) {
    const int length = utf8_sequence(p, limit);
    if (length < 0) return Step::more;
    if (length == 0 || !is_xml_name_char(code_point(p, length))) fail(XML_ERROR_INVALID_TOKEN, p);
    q += length;
  } else if ((BYTE_CLASSES[c] & NAME_CHAR) || c == ':') {
    ++q;
  } else {
    constexpr std::string_view PUNCTUATION = ",[]()|>%#\"'";
    fail(PUNCTUATION.find(static_cast<char>(c)) != std::string_view::npos ? XML_ERROR_SYNTAX
                                                                          : XML_ERROR_INVALID_TOKEN,
         p);
  }
  for (;;) {
    const unsigned char d = byte_at(q);
    if ((BYTE_CLASSES[d] & NAME_CHAR) || d == ':') {
      ++q;
    } else if (d >= 0x80) {
      const int length = utf8_sequence(q, limit);
      if (length < 0) return Step::more;
      if (length == 0 || !is_xml_name_char(code_point(q, length))) {
        fail(XML_ERROR_INVALID_TOKEN, q);
      }
      q += length;
    } else {
      if (q >= limit && !eof_) return Step::more;
      constexpr std::string_view FOLLOWERS = ">),|[%+*?";
      const bool token_ends = q >= limit || (BYTE_CLASSES[d] & SPACE) ||
                              FOLLOWERS.find(static_cast<char>(d)) != std::string_view::npos;
      if (token_ends) fail(XML_ERROR_SYNTAX, p);
      fail(XML_ERROR_INVALID_TOKEN, q);
    }
  }
}

// A comment or processing instruction outside the root element.
XmlScanner::Step XmlScanner::misc_markup(const char* p, const char* limit) {
  if (p[1] == '?') return skip_processing_instruction(p, limit);
  if (p + 2 >= limit) return Step::more;
  if (p[2] != '-') {
    fail(mode_ == Mode::epilog ? XML_ERROR_JUNK_AFTER_DOC_ELEMENT : XML_ERROR_SYNTAX, p);
  }
  return comment(p, limit);
}

XmlScanner::Step XmlScanner::content_step() {
  char* const buffer = buffer_.get();
  const char* p = buffer + cursor_;
  const char* limit = buffer + limit_;
  if (*p == '<') {
    const unsigned char next = byte_at(p + 1);
    if (BYTE_CLASSES[next] & NAME_START) return start_tag(p, limit);
    if (next == '/') return end_tag(p, limit);
    if (p + 1 >= limit) return Step::more;
    if (next >= 0x80) return start_tag(p, limit);
    if (next == '!') {
      if (p + 2 >= limit) return Step::more;
      if (p[2] == '-') return comment(p, limit);
      if (p[2] == '[') {
        static constexpr std::string_view OPEN = "<![CDATA[";
        for (std::size_t i = 3; i < OPEN.size(); ++i) {
          if (p + i >= limit) return Step::more;
          if (p[i] != OPEN[i]) fail(XML_ERROR_INVALID_TOKEN, p + i);
        }
        cursor_ += OPEN.size();
        mode_ = Mode::cdata;
        return Step::skipped;
      }
      fail(XML_ERROR_INVALID_TOKEN, p + 2);
    }
    if (next == '?') return skip_processing_instruction(p, limit);
    fail(XML_ERROR_INVALID_TOKEN, p + 1);
  }
  if (*p == '&') return reference(p, limit);

  // Character data, up to markup, a reference or a byte that needs a closer look.
  const char* start = p;
  for (;;) {
    while (!(byte_class(p) & TEXT_STOP)) ++p;
    const unsigned char c = byte_at(p);
    if (c == '<' || c == '&' || c == '\r') break;
    if (c == ']') {
      if (limit - p < 3) {
        if (!eof_) break;
      } else if (p[1] == ']' && p[2] == '>') {
        fail(XML_ERROR_INVALID_TOKEN, p + 2);
      }
      ++p;
      continue;
    }
    if (!step_over_character(p, limit)) break;
  }
  if (p > start) return text_event(start, p);
  if (*p == '\r') {
    // A CR that ends the part ends it inside the root element, and the reference parser reports
    // that at the CR.
    if (p + 1 >= limit) {
      if (!eof_) return Step::more;
      fail(XML_ERROR_NO_ELEMENTS, p);
    }
    return line_end_event(p);
  }
  return Step::more;
}

XmlScanner::Step XmlScanner::cdata_step() {
  const char* p = buffer_.get() + cursor_;
  const char* limit = buffer_.get() + limit_;
  const char* start = p;
  for (;;) {
    while (!(byte_class(p) & CDATA_STOP)) ++p;
    const unsigned char c = byte_at(p);
    if (c == ']') {
      if (limit - p < 3) break;
      if (p[1] == ']' && p[2] == '>') break;
      ++p;
      continue;
    }
    if (c == '\r') break;
    if (!step_over_character(p, limit)) break;
  }
  if (p > start) return text_event(start, p);
  if (*p == ']' && limit - p >= 3) {
    cursor_ += 3;
    mode_ = Mode::content;
    return Step::skipped;
  }
  if (*p == '\r') {
    if (p + 1 >= limit && !eof_) return Step::more;
    return line_end_event(p);
  }
  return Step::more;
}

// Character data from `start` up to `end`, which is consumed.
inline XmlScanner::Step XmlScanner::text_event(const char* start, const char* end) {
  text_ = std::string_view(start, static_cast<std::size_t>(end - start));
  cursor_ = static_cast<std::size_t>(end - buffer_.get());
  event_ = XmlEvent::text;
  return Step::event;
}

// A line end of CR LF or CR alone, at `cr`, is one line feed.
XmlScanner::Step XmlScanner::line_end_event(const char* cr) {
  cursor_ = static_cast<std::size_t>(cr - buffer_.get()) + (cr[1] == '\n' ? 2 : 1);
  text_ = "\n";
  event_ = XmlEvent::text;
  return Step::event;
}

XmlScanner::Step XmlScanner::reference(const char* p, const char* limit) {
  const char* q = p;
  Reference reference;
  const char* bad = nullptr;
  const Scan scan = scan_reference(q, limit, &reference, &bad);
  if (scan == Scan::more) return Step::more;
  if (scan == Scan::bad) fail(XML_ERROR_INVALID_TOKEN, bad);
  if (reference.is_character) {
    if (!is_xml_char(reference.character)) fail(XML_ERROR_BAD_CHAR_REF, p);
    text_ = std::string_view(
        character_, static_cast<std::size_t>(encode_utf8(reference.character, character_)));
  } else {
    character_[0] = predefined_entity(reference.name);
    if (character_[0] == 0) fail(XML_ERROR_UNDEFINED_ENTITY, p);
    text_ = std::string_view(character_, 1);
  }
  cursor_ = static_cast<std::size_t>(q - buffer_.get());
  event_ = XmlEvent::text;
  return Step::event;
}

XmlScanner::Step XmlScanner::comment(const char* p, const char* limit) {
  // p[0..2] is "<!-".
  if (p + 3 >= limit) return Step::more;
  if (p[3] != '-') fail(XML_ERROR_INVALID_TOKEN, p + 3);
  const char* after = markup_end(p + 4, limit, '-');
  if (after == nullptr) return Step::more;
  cursor_ = static_cast<std::size_t>(after - buffer_.get());
  return Step::skipped;
}

// Checks the characters of a comment (`closer` '-') or a processing instruction (`closer` '?')
// from q on, and returns the position after its closing "-->" or "?>"; nullptr when more bytes
// are needed.
const char* XmlScanner::markup_end(const char* q, const char* limit, char closer) {
  for (;;) {
    while (!(byte_class(q) & MARKUP_STOP)) ++q;
    const unsigned char c = byte_at(q);
    if (c != '-' && c != '?') {
      if (!step_over_character(q, limit)) return nullptr;
      continue;
    }
    if (c == static_cast<unsigned char>(closer)) {
      if (q + 1 >= limit) return nullptr;
      if (closer == '?' && q[1] == '>') return q + 2;
      // Inside a comment, "--" may only begin its end.
      if (closer == '-' && q[1] == '-') {
        if (q + 2 >= limit) return nullptr;
        if (q[2] != '>') fail(XML_ERROR_INVALID_TOKEN, q + 2);
        return q + 3;
      }
    }
    ++q;
  }
}

XmlScanner::Step XmlScanner::processing_instruction(const char* p, const char* limit,
                                                    bool* is_declaration, const char** body,
                                                    const char** after) {
  // p[0..1] is "<?".
  const char* target = p + 2;
  const char* q = target;
  const char* bad = nullptr;
  std::size_t no_prefix = 0;
  const Scan scan = scan_name(q, limit, Colons::none, &no_prefix, &bad);
  if (scan == Scan::more) return Step::more;
  if (scan == Scan::bad) fail(XML_ERROR_INVALID_TOKEN, bad);
  const std::string_view name(target, static_cast<std::size_t>(q - target));
  // "xml" in any other letter case is reserved and refused.
  const bool reserved = equal_ignoring_ascii_case(name, "xml");
  *is_declaration = name == "xml";
  if (reserved && !*is_declaration && (byte_class(q) & SPACE || *q == '?')) {
    fail(XML_ERROR_INVALID_TOKEN, q);
  }
  if (*q == '?') {
    if (q + 1 >= limit) return Step::more;
    if (q[1] != '>') fail(XML_ERROR_INVALID_TOKEN, q + 1);
    *body = q;
    *after = q + 2;
    return Step::event;
  }
  if (!(byte_class(q) & SPACE)) return unexpected_byte(q, limit);
  *body = q;
  *after = markup_end(q + 1, limit, '?');
  return *after == nullptr ? Step::more : Step::event;
}

XmlScanner::Step XmlScanner::skip_processing_instruction(const char* p, const char* limit) {
  bool declaration = false;
  const char* body = nullptr;
  const char* after = nullptr;
  if (processing_instruction(p, limit, &declaration, &body, &after) == Step::more) {
    return Step::more;
  }
  if (declaration) {
    fail(mode_ == Mode::epilog ? XML_ERROR_JUNK_AFTER_DOC_ELEMENT : XML_ERROR_MISPLACED_XML_PI, p);
  }
  cursor_ = static_cast<std::size_t>(after - buffer_.get());
  return Step::skipped;
}

// ---------------------------------------------------------------------------------------------
// Elements.

XmlScanner::Step XmlScanner::start_tag(const char* p, const char* limit) {
  const char* q = p + 1;
  const char* bad = nullptr;
  std::size_t prefix_length = 0;
  Scan scan = scan_name(q, limit, Colons::one, &prefix_length, &bad);
  if (scan != Scan::ok) {
    if (scan == Scan::more) return Step::more;
    fail(XML_ERROR_INVALID_TOKEN, bad);
  }
  const char* name_end = q;
  raw_attributes_.clear();
  bool empty = false;
  for (;;) {
    unsigned char c = byte_at(q);
    if (c == '>') {
      ++q;
      break;
    }
    if (c == '/') {
      if (q + 1 >= limit) return Step::more;
      if (q[1] != '>') fail(XML_ERROR_INVALID_TOKEN, q + 1);
      q += 2;
      empty = true;
      break;
    }
    if (!(BYTE_CLASSES[c] & SPACE)) return unexpected_byte(q, limit);
    do ++q;
    while (byte_class(q) & SPACE);
    c = byte_at(q);
    if (c == '>' || c == '/') continue;

    // Filled in place: a record built aside and copied in stalls on the copy.
    RawAttribute& attribute = raw_attributes_.emplace_back();
    attribute.name = q;
    scan = scan_name(q, limit, Colons::one, &attribute.prefix_length, &bad);
    if (scan != Scan::ok) {
      if (scan == Scan::more) return Step::more;
      fail(XML_ERROR_INVALID_TOKEN, bad);
    }
    attribute.name_length = static_cast<std::size_t>(q - attribute.name);
    while (byte_class(q) & SPACE) ++q;
    if (*q != '=') return unexpected_byte(q, limit);
    do ++q;
    while (byte_class(q) & SPACE);
    const char quote = *q;
    if (quote != '"' && quote != '\'') return unexpected_byte(q, limit);
    attribute.value = ++q;
    attribute.plain = true;
    for (;;) {
      while (!(byte_class(q) & VALUE_STOP)) ++q;
      c = byte_at(q);
      if (c == static_cast<unsigned char>(quote)) break;
      if (c == '"' || c == '\'') {
        ++q;
      } else if (c == '&') {
        attribute.plain = false;
        Reference reference;
        scan = scan_reference(q, limit, &reference, &bad);
        if (scan == Scan::more) return Step::more;
        if (scan == Scan::bad) fail(XML_ERROR_INVALID_TOKEN, bad);
      } else if (c == '\t' || c == '\n' || c == '\r') {
        attribute.plain = false;
        ++q;
      } else if (!step_over_character(q, limit)) {  // refuses '<' and control characters
        return Step::more;
      }
    }
    attribute.value_length = static_cast<std::size_t>(q - attribute.value);
    ++q;
    c = byte_at(q);
    if (!(BYTE_CLASSES[c] & SPACE) && c != '>' && c != '/') return unexpected_byte(q, limit);
  }
  finish_start_tag(p, name_end, prefix_length);
  cursor_ = static_cast<std::size_t>(q - buffer_.get());
  pending_end_ = empty;
  event_ = XmlEvent::start_element;
  return Step::event;
}

void XmlScanner::finish_start_tag(const char* tag, const char* name_end,
                                  std::size_t prefix_length) {
  const std::string_view name(tag + 1, static_cast<std::size_t>(name_end - tag - 1));
  const std::size_t undo_mark = undo_.size();
  attributes_.clear();
  const std::size_t count = raw_attributes_.size();
  if (count > 0) {
    const auto qname = [this](std::size_t i) {
      return std::string_view(raw_attributes_[i].name, raw_attributes_[i].name_length);
    };
    if (count > 1) {
      const std::size_t duplicate = first_duplicate(count, qname);
      if (duplicate < count) {
        fail(XML_ERROR_DUPLICATE_ATTRIBUTE, raw_attributes_[duplicate].name);
      }
    }
    // Decoded values are never longer than as written, so values_ never moves while they are
    // appended and the views into it stay valid.
    std::size_t decoded = 0;
    for (const RawAttribute& raw : raw_attributes_) {
      if (!raw.plain) decoded += raw.value_length;
    }
    if (decoded > 0) {
      values_.clear();
      values_.reserve(decoded);
    }
    std::size_t prefixed = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const RawAttribute& raw = raw_attributes_[i];
      std::string_view value(raw.value, raw.value_length);
      if (!raw.plain) {
        const std::size_t begin = values_.size();
        decode_value(tag, raw);
        value = std::string_view(values_).substr(begin);
      }
      const std::string_view attribute_name = qname(i);
      if (attribute_name.starts_with("xmlns") &&
          (attribute_name.size() == 5 || raw.prefix_length == 5)) {
        const bool is_default = attribute_name.size() == 5;
        bind(tag, is_default ? std::string_view() : attribute_name.substr(6), value, is_default);
        continue;
      }
      XmlAttribute& attribute = attributes_.emplace_back();
      attribute.qname = attribute_name;
      attribute.local =
          raw.prefix_length == 0 ? attribute_name : attribute_name.substr(raw.prefix_length + 1);
      attribute.value = value;
      // The prefix is looked up once every declaration of this tag is in force.
      attribute.ns = raw.prefix_length == 0 ? NO_NAMESPACE : DEFAULT_SLOT;
      if (raw.prefix_length != 0) ++prefixed;
    }
    if (prefixed > 0) {
      for (XmlAttribute& attribute : attributes_) {
        if (attribute.ns != DEFAULT_SLOT) continue;
        attribute.ns = prefix_namespace(
            attribute.qname.substr(0, attribute.qname.size() - attribute.local.size() - 1));
        if (attribute.ns == NO_NAMESPACE) fail(XML_ERROR_UNBOUND_PREFIX, tag);
      }
      // Two prefixes of one namespace make the same name.
      if (prefixed > 1) {
        const auto expanded = [this](std::size_t i) {
          const XmlAttribute& attribute = attributes_[i];
          return attribute.ns == NO_NAMESPACE
                     ? std::pair<std::uint32_t, std::string_view>(NO_NAMESPACE, attribute.qname)
                     : std::pair<std::uint32_t, std::string_view>(attribute.ns, attribute.local);
        };
        if (first_duplicate(attributes_.size(), expanded) < attributes_.size()) {
          fail(XML_ERROR_DUPLICATE_ATTRIBUTE, tag);
        }
      }
    }
  }
  if (prefix_length != 0) {
    ns_ = prefix_namespace(name.substr(0, prefix_length));
    if (ns_ == NO_NAMESPACE) fail(XML_ERROR_UNBOUND_PREFIX, tag);
    local_ = name.substr(prefix_length + 1);
  } else {
    ns_ = default_ns_;
    local_ = name;
  }
  if (open_.size() >= MAX_XML_DEPTH) fail_depth();
  open_names_.append(name);
  open_.push_back({open_names_.size(), undo_mark});
}

void XmlScanner::decode_value(const char* tag, const RawAttribute& raw) {
  const char* q = raw.value;
  const char* end = raw.value + raw.value_length;
  const char* limit = buffer_.get() + limit_;
  while (q < end) {
    const char c = *q;
    if (c == '&') {
      const char* at = q;
      Reference reference;
      const char* bad = nullptr;
      scan_reference(q, limit, &reference, &bad);  // checked when the tag was scanned
      if (reference.is_character) {
        if (!is_xml_char(reference.character)) fail(XML_ERROR_BAD_CHAR_REF, at);
        char encoded[4];
        values_.append(encoded,
                       static_cast<std::size_t>(encode_utf8(reference.character, encoded)));
      } else {
        const char character = predefined_entity(reference.name);
        if (character == 0) fail(XML_ERROR_UNDEFINED_ENTITY, tag);
        values_.push_back(character);
      }
    } else if (c == '\t' || c == '\n' || c == '\r') {
      // White space other than the space becomes a space; CR LF is one line end.
      values_.push_back(' ');
      ++q;
      if (c == '\r' && q < end && *q == '\n') ++q;
    } else {
      const char* run = q;
      while (q < end && *q != '&' && *q != '\t' && *q != '\n' && *q != '\r') ++q;
      values_.append(run, static_cast<std::size_t>(q - run));
    }
  }
}

void XmlScanner::bind(const char* tag, std::string_view prefix, std::string_view uri,
                      bool is_default) {
  if (uri.empty() && !is_default) fail(XML_ERROR_UNDECLARING_PREFIX, tag);
  if (!is_default && prefix == "xmlns") fail(XML_ERROR_RESERVED_PREFIX_XMLNS, tag);
  const bool must_be_xml = !is_default && prefix == "xml";
  if (must_be_xml != (uri == XML_NAMESPACE)) {
    fail(must_be_xml ? XML_ERROR_RESERVED_PREFIX_XML : XML_ERROR_RESERVED_NAMESPACE_URI, tag);
  }
  if (uri == XMLNS_NAMESPACE) fail(XML_ERROR_RESERVED_NAMESPACE_URI, tag);
  const std::uint32_t id = uri.empty() ? NO_NAMESPACE : namespace_id(uri);
  if (is_default) {
    undo_.push_back({DEFAULT_SLOT, default_ns_});
    default_ns_ = id;
    return;
  }
  auto slot = prefixes_.find(prefix);
  if (slot == prefixes_.end()) {
    slot = prefixes_.emplace(std::string(prefix), static_cast<std::uint32_t>(bound_.size())).first;
    bound_.push_back(NO_NAMESPACE);
  }
  undo_.push_back({slot->second, bound_[slot->second]});
  bound_[slot->second] = id;
}

std::uint32_t XmlScanner::prefix_namespace(std::string_view prefix) {
  if (!same_text(prefix, cached_prefix_)) {
    const auto slot = prefixes_.find(prefix);
    if (slot == prefixes_.end()) return NO_NAMESPACE;
    cached_prefix_ = prefix;
    cached_slot_ = slot->second;
  }
  return bound_[cached_slot_];
}

XmlScanner::Step XmlScanner::end_tag(const char* p, const char* limit) {
  const char* name = p + 2;
  const char* q = name;
  const char* bad = nullptr;
  std::size_t no_prefix = 0;
  const Scan scan = scan_name(q, limit, Colons::any, &no_prefix, &bad);
  if (scan == Scan::more) return Step::more;
  if (scan == Scan::bad) fail(XML_ERROR_INVALID_TOKEN, bad);
  const char* name_end = q;
  while (byte_class(q) & SPACE) ++q;
  if (*q != '>') return unexpected_byte(q, limit);
  const std::size_t open_begin = open_.size() > 1 ? open_[open_.size() - 2].name_end : 0;
  const std::string_view open_name =
      std::string_view(open_names_).substr(open_begin, open_.back().name_end - open_begin);
  if (!same_text(open_name, std::string_view(name, static_cast<std::size_t>(name_end - name)))) {
    fail(XML_ERROR_TAG_MISMATCH, name);
  }
  cursor_ = static_cast<std::size_t>(q + 1 - buffer_.get());
  close_element();
  event_ = XmlEvent::end_element;
  return Step::event;
}

void XmlScanner::close_element() {
  const OpenElement element = open_.back();
  open_.pop_back();
  open_names_.resize(open_.empty() ? 0 : open_.back().name_end);
  while (undo_.size() > element.undo_mark) {
    const Undo undo = undo_.back();
    undo_.pop_back();
    if (undo.slot == DEFAULT_SLOT) {
      default_ns_ = undo.previous;
    } else {
      bound_[undo.slot] = undo.previous;
    }
  }
  if (open_.empty()) mode_ = Mode::epilog;
}

}  // namespace ledgerloom
