/*
 * Searches the cells of a written workbook for words of the original names, e-mail addresses,
 * phone numbers and card numbers, and gathers what it finds in a report. The caller first fills a
 * NameWords through add_name_words and then passes it to scan_workbook, whose LeakSink takes the
 * cells from the xlsx reader and gives each non-empty text to leaks_in_text. Names and cells are
 * split by the same for_each_long_word, so a change to the splitting reaches both sides of the
 * comparison. One LeakReport may go through several scans, which then share its count and list
 * limit, and the row count one scan returns is where the next one starts.
 */
#include "rowmask/leak_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/base/console_text.h"
#include "engine/base/normalize.h"
#include "engine/tables/xlsx_reader.h"
#include "rowmask/row_scrubbing.h"

namespace ledgerloom {
namespace {

// Plain range comparisons accept negative char values too, which the <cctype> functions must not
// be given.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Calls `visit` with every word of `text` in `normalize_name` form that has three or more
// letters. Plain ASCII text, nearly every cell, is split in place; other text is normalised first.
template <typename Visit>
void for_each_long_word(std::string_view text, Visit&& visit) {
  // A single byte outside ASCII sends the whole text through normalize_name. On both paths the
  // words handed to `visit` are views of local storage, so a visitor must copy a word it wants to
  // keep.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::string normalized = normalize_name(text);
      std::string_view rest = normalized;
      while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view word = rest.substr(0, end);
        std::size_t letters = 0;
        for (char w : word) letters += is_ascii_letter(w);
        if (letters >= 3) visit(word);
        // The last word has no space after it, and remove_prefix must not go past the end of the
        // view, hence the min.
        rest.remove_prefix(std::min(end + 1, rest.size()));
      }
      return;
    }
  }
  char word[64];
  std::size_t length = 0;
  std::size_t letters = 0;
  bool too_long = false;  // longer than any name word worth a look-up is kept here
  std::string long_word;
  // Ends the current word and resets the state for the next. It also runs on each separator of a
  // row of them, where zero letters keep an empty word from being visited.
  auto finish = [&]() {
    if (letters >= 3)
      visit(too_long ? std::string_view(long_word) : std::string_view(word, length));
    length = 0;
    letters = 0;
    too_long = false;
    long_word.clear();
  };
  for (char c : text) {
    char lowered = c;
    if (c >= 'A' && c <= 'Z') lowered = static_cast<char>(c - 'A' + 'a');
    const bool letter = lowered >= 'a' && lowered <= 'z';
    if (!letter && !is_digit(lowered)) {
      finish();
      continue;
    }
    // Digits belong to the word but do not count: "abc1" is visited whole, "ab12" is not visited.
    letters += letter;
    // The 65th character moves the word to the heap string, so shorter words need no allocation.
    // `length` stays at 64 until finish() resets it.
    if (!too_long && length == sizeof word) {
      too_long = true;
      long_word.assign(word, length);
    }
    if (too_long) {
      long_word.push_back(lowered);
    } else {
      word[length++] = lowered;
    }
  }
  // A word that runs to the end of the text has no separator to end it.
  finish();
}

// The words of the texts the tool writes into every output itself.
bool is_own_word(std::string_view word) {
  // Built on the first call and only read afterwards. With number 1 the aliases give the word
  // "client" and the label "unmatched"; their digit parts have no three letters and drop out.
  static const std::array<std::string, 6> OWN_TEXTS = {alias_for_index(1, AliasStyle::code),
                                                       alias_for_index(1, AliasStyle::fake_name),
                                                       unmatched_label(1),
                                                       std::string(ANONYMOUS_CLIENT_CODE),
                                                       std::string(ALIAS_NAME_COLUMN),
                                                       std::string(NO_ROWS)};
  for (const std::string& own : OWN_TEXTS) {
    bool found = false;
    for_each_long_word(own, [&](std::string_view w) { found = found || w == word; });
    if (found) return true;
  }
  return false;
}

// --- Numbers ----------------------------------------------------------------------------------

bool is_number_separator(char c) { return c == ' ' || c == '-' || c == '.' || c == '/'; }

// A run of digit groups as `leaks_in_text` describes it.
struct DigitRun {
  std::size_t end = 0;   // position after the run
  std::string digits;    // its digits alone
  bool time = false;     // it continues with ":" and a digit
  bool decimal = false;  // two groups joined by "." and nothing else: a number with a fraction
};

// The run that starts at `begin` (a digit, or "+" or "(" before a digit).
DigitRun read_digit_run(std::string_view text, std::size_t begin) {
  DigitRun run;
  std::size_t pos = begin;
  if (text[pos] == '+') ++pos;
  std::size_t joins = 0;
  std::size_t dot_joins = 0;
  const auto digit_at = [&](std::size_t at) { return at < text.size() && is_digit(text[at]); };
  // Each pass reads one group and then looks for a joint to the next. "(555) 123-4567" gives the
  // groups 555, 123 and 4567, so `digits` is "5551234567" after two joins.
  for (;;) {
    // One group, maybe in parentheses.
    const bool open = pos < text.size() && text[pos] == '(';
    if (open) ++pos;
    while (digit_at(pos)) run.digits.push_back(text[pos++]);
    const bool closed = open && pos < text.size() && text[pos] == ')';
    if (closed) ++pos;
    run.end = pos;
    // What joins it to the next group: one separator, or none after ")" or before "(".
    std::size_t next = pos;
    // Just one separator is stepped over, so "555  1234" with two spaces ends the run after 555.
    if (next < text.size() && is_number_separator(text[next])) ++next;
    if (next < text.size() && text[next] == '(' && digit_at(next + 1)) {
      pos = next;
      ++joins;
      continue;
    }
    if ((next != pos || closed) && digit_at(next)) {
      // Counts joints that are a bare dot. "45292.5" has one join and one dot join and becomes a
      // decimal; "555.123.4567" has two of each and stays a candidate for a phone number.
      dot_joins += next == pos + 1 && text[pos] == '.' && !closed;
      pos = next;
      ++joins;
      continue;
    }
    // In "2024-01-02 10:30" the run reaches the 10 and meets ":3", so its ten digits are not taken
    // for a phone number.
    if (pos < text.size() && text[pos] == ':' && digit_at(pos + 1)) run.time = true;
    break;
  }
  // Spreadsheets store dates with times and amounts as such numbers ("45292.60833333333").
  run.decimal = joins == 1 && dot_joins == 1 && text[begin] != '+' && text[begin] != '(';
  return run;
}

// The kind of number a run's digits make, if any.
std::optional<LeakKind> number_kind(const DigitRun& run) {
  if (run.time || run.decimal) return std::nullopt;
  const std::size_t count = run.digits.size();
  // Cards are tested first because 13 to 15 digits fit both kinds: such a run is a card when it
  // passes the Luhn check and a phone number when it fails. With 16 to 19 digits a failing run is
  // neither.
  if (count >= 13 && count <= 19 && passes_luhn(run.digits)) return LeakKind::card;
  if (count >= 10 && count <= 15) return LeakKind::phone;
  return std::nullopt;
}

// Walks the text run by run and sets the two flags, which are never cleared here, so one text can
// report both kinds.
void find_numbers(std::string_view text, bool& phone, bool& card) {
  const auto note = [&](std::optional<LeakKind> kind) {
    if (kind == LeakKind::phone) phone = true;
    if (kind == LeakKind::card) card = true;
    return kind.has_value();
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    const bool starts =
        is_digit(c) || ((c == '+' || c == '(') && pos + 1 < text.size() && is_digit(text[pos + 1]));
    // A run starts at a word's edge: "A123" or "1x2" hold no number worth reading.
    if (!starts || (pos > 0 && (is_digit(text[pos - 1]) || is_ascii_letter(text[pos - 1])))) {
      ++pos;
      continue;
    }
    const DigitRun run = read_digit_run(text, pos);
    // "5551234567 5559876543" is one run of 20 digits and fits no kind, but its two pieces of ten
    // digits are each a phone number. Runs of up to 15 digits need no second try: from ten digits
    // on they already have a kind, and with fewer no piece could have one.
    if (!note(number_kind(run)) && !run.time && !run.decimal && run.digits.size() > 15) {
      // Two numbers side by side: each piece between the spaces on its own.
      const std::string_view whole = text.substr(pos, run.end - pos);
      std::size_t piece = 0;
      while (piece < whole.size()) {
        const std::size_t space = std::min(whole.find(' ', piece), whole.size());
        const std::string_view part = whole.substr(piece, space - piece);
        if (!part.empty()) {
          const std::size_t first = part.find_first_of("0123456789+(");
          if (first != std::string_view::npos) note(number_kind(read_digit_run(part, first)));
        }
        piece = space + 1;
      }
    }
    // Going on after the run keeps its later groups from being read again as runs of their own.
    pos = std::max(run.end, pos + 1);
  }
}

// --- E-mail addresses ---------------------------------------------------------------------------

bool is_local_char(char c) {
  // Bytes from 0x80 up are parts of UTF-8 characters, so letters outside ASCII count as address
  // characters.
  if (static_cast<unsigned char>(c) >= 0x80 || is_ascii_letter(c) || is_digit(c)) return true;
  return std::string_view("!#$%&'*+/=?^_`{|}~.-").find(c) != std::string_view::npos;
}
bool is_domain_char(char c) {
  return static_cast<unsigned char>(c) >= 0x80 || is_ascii_letter(c) || is_digit(c) || c == '-';
}

bool has_email(std::string_view text) {
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    // One fitting character before the "@" is enough; the rest of the local part is not examined.
    if (at == 0 || !is_local_char(text[at - 1])) continue;
    // Labels after the "@", separated by single dots.
    std::size_t pos = at + 1;
    std::size_t labels = 0;
    std::size_t last_letters = 0;
    for (;;) {
      const std::size_t begin = pos;
      std::size_t letters = 0;
      while (pos < text.size() && is_domain_char(text[pos])) {
        letters += is_ascii_letter(text[pos]) || static_cast<unsigned char>(text[pos]) >= 0x80;
        ++pos;
      }
      // Only the first label can be empty, since the loop goes on past a dot only when a domain
      // character follows it.
      if (pos == begin) break;
      ++labels;
      last_letters = letters;
      // A dot that ends a sentence is followed by no domain character, so it stops the loop and
      // leaves the last label as it was.
      if (pos + 1 < text.size() && text[pos] == '.' && is_domain_char(text[pos + 1])) {
        ++pos;
        continue;
      }
      break;
    }
    // "b.co" has two labels and two last letters and counts; "b" and "b.c" do not, and the search
    // moves to the next "@".
    if (labels >= 2 && last_letters >= 2) return true;
  }
  return false;
}

// --- Reading back -------------------------------------------------------------------------------

// "A" for column 0, "Z" for 25, "AA" for 26.
std::string column_letters(std::uint64_t index) {
  std::string letters;
  // Base 26 without a zero digit, hence the minus one in each step: index 27 starts at n = 28,
  // gives "B", goes on with n = 1, gives "A", and ends as "AB".
  for (std::uint64_t n = index + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters;
}

const char* kind_text(LeakKind kind) {
  switch (kind) {
    case LeakKind::name_word:
      return "word of a client or transaction name";
    case LeakKind::email:
      return "e-mail address";
    case LeakKind::phone:
      return "phone number";
    case LeakKind::card:
      return "card number";
  }
  return "";
}

// Every cell of the sheet as it is read. The writer writes every row, so rows are counted.
class LeakSink : public SheetRowSink {
 public:
  // Keeps views and references, so the names, report, progress and both texts must outlive the
  // sink.
  LeakSink(std::string_view workbook, std::string_view sheet, const NameWords& names,
           LeakReport& report, Progress& progress, std::uint64_t rows_before)
      : workbook_(workbook),
        sheet_(sheet),
        names_(names),
        report_(report),
        progress_(progress),
        rows_done_(rows_before) {}

  void cell(std::optional<std::uint64_t> column, std::string_view text) override {
    // A cell without a column of its own takes the place after the previous cell. The position
    // moves on before the empty-text return, so an empty cell still shifts those after it.
    const std::uint64_t index = column.value_or(next_column_);
    next_column_ = index + 1;
    if (text.empty()) return;
    for (LeakKind kind : leaks_in_text(text, names_)) {
      // The count rises for each finding, listed or not. The 100th still sees 99 and is listed;
      // the 101st is only counted.
      if (report_.count++ < MAX_LISTED_LEAKS) {
        report_.listed.push_back({std::string(workbook_), std::string(sheet_),
                                  column_letters(index) + std::to_string(row_), kind});
      }
    }
  }
  void end_row() override {
    ++row_;
    next_column_ = 0;
    progress_.advance(++rows_done_);
  }
  std::uint64_t rows_done() const { return rows_done_; }

 private:
  std::string_view workbook_;
  std::string_view sheet_;
  const NameWords& names_;
  LeakReport& report_;
  Progress& progress_;
  std::uint64_t rows_done_;
  std::size_t row_ = 1;
  std::uint64_t next_column_ = 0;
};

}  // namespace

void add_name_words(NameWords& names, const Table& table,
                    const std::optional<std::string>& column) {
  if (!column) return;
  const std::optional<std::size_t> index = table.find_column(*column);
  if (!index) return;
  for (std::size_t row = 0; row < table.size(); ++row) {
    for_each_long_word(table.cell(row, *index), [&](std::string_view word) {
      // The own words must stay out: "client" stands in every alias, so a client name holding it
      // would turn each alias cell into a finding. The cheaper look-up comes first and spares
      // repeated words the second test.
      if (!names.contains(word) && !is_own_word(word)) names.words.emplace(word);
    });
  }
}

bool passes_luhn(std::string_view digits) {
  int sum = 0;
  bool doubled = false;
  // Goes from the last digit to the first, doubling every second one: "59" gives 9, then 5 doubled
  // to 10 less 9, which is 1, for a sum of 10 that passes. Text without digits sums to 0 and
  // passes too, so number_kind checks the length first.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (!is_digit(*it)) continue;
    int digit = *it - '0';
    if (doubled) digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
    sum += digit;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

std::vector<LeakKind> leaks_in_text(std::string_view text, const NameWords& names) {
  std::vector<LeakKind> kinds;
  bool name_word = false;
  // The checks run in the order of LeakKind, which gives the result its order.
  if (!names.words.empty()) {
    for_each_long_word(
        text, [&](std::string_view word) { name_word = name_word || names.contains(word); });
  }
  if (name_word) kinds.push_back(LeakKind::name_word);
  if (text.find('@') != std::string_view::npos && has_email(text)) kinds.push_back(LeakKind::email);
  bool phone = false;
  bool card = false;
  std::size_t digits = 0;
  for (char c : text) digits += is_digit(c);
  // Ten is the smallest count number_kind accepts, so texts with fewer digits skip the run search.
  if (digits >= 10) find_numbers(text, phone, card);
  if (phone) kinds.push_back(LeakKind::phone);
  if (card) kinds.push_back(LeakKind::card);
  return kinds;
}

std::uint64_t scan_workbook(const std::string& path, std::string_view workbook,
                            std::string_view sheet, const NameWords& names, LeakReport& report,
                            Progress& progress, std::uint64_t rows_before) {
  // `path` is the file opened and `workbook` just the name in the findings; they differ when a
  // staged file is scanned under its final path.
  LeakSink sink(workbook, sheet, names, report, progress, rows_before);
  read_xlsx_first_sheet_rows(path, sink);
  return sink.rows_done();
}

std::string leak_report_text(const LeakReport& report) {
  std::string text;
  for (const LeakFinding& finding : report.listed) {
    text += "Personal data in " + console_text(finding.workbook) + ", sheet \"" +
            console_text(finding.sheet) + "\", cell " + finding.cell + ": " +
            kind_text(finding.kind) + "\n";
  }
  // With 130 findings and 100 listed this adds "30 more". An empty report gives an empty text.
  if (report.count > report.listed.size()) {
    text += "...and " + std::to_string(report.count - report.listed.size()) + " more findings.\n";
  }
  return text;
}

}  // namespace ledgerloom
