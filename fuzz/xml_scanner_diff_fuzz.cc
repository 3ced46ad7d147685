// Holds the XML scanner to the reference parser: the same bytes, read as a worksheet and as a
// shared strings part by both, must give the same cells and row ends, or the same strings, or
// fail in both. The scanner reads them twice, in large pieces and in small pieces whose size
// follows from the input, so that tokens are split at every place. And rows read in pieces on
// several threads must give every call, and the error, that one thread gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/testing/xml_differential.h"

namespace {

using ledgerloom::test_support::PartOutcome;

void print(const char* who, const PartOutcome& outcome) {
  std::fprintf(stderr, "%s: %s\n", who, outcome.ok ? "read" : outcome.error.c_str());
  for (const std::string& event : outcome.events) std::fprintf(stderr, "  [%s]\n", event.c_str());
}

void require_same(const char* part, const PartOutcome& reference, const PartOutcome& scanner,
                  std::size_t chunk) {
  if (reference == scanner) return;
  std::fprintf(stderr, "The scanner differs from expat on this input as %s (pieces of %zu):\n",
               part, chunk);
  print("expat", reference);
  print("scanner", scanner);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t small = 1 + (size * 31 + (size > 0 ? data[size / 2] : 0)) % 61;
  using namespace ledgerloom::test_support;
  const PartOutcome sheet = sheet_outcome(bytes, /*with_expat=*/true, 1 << 16);
  const PartOutcome strings = strings_outcome(bytes, /*with_expat=*/true, 1 << 16);
  for (const std::size_t chunk : {small, std::size_t{1} << 16}) {
    require_same("a worksheet", sheet, sheet_outcome(bytes, /*with_expat=*/false, chunk), chunk);
    require_same("shared strings", strings, strings_outcome(bytes, /*with_expat=*/false, chunk),
                 chunk);
  }
  const PartOutcome one = placed_sheet_outcome(bytes, 1, small, small);
  const PartOutcome pieces = placed_sheet_outcome(bytes, 3, small, small);
  if (one.events != pieces.events || one.ok != pieces.ok) {
    std::fprintf(stderr, "Rows in pieces of %zu differ from one thread:\n", small);
    print("one thread", one);
    print("pieces", pieces);
    std::abort();
  }
  return 0;
}
