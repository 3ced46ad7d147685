// The de-identification tool: parses its command line, checks the output paths and writes the
// two de-identified workbooks.
#include <cstdio>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/error.h"
#include "engine/base/paths.h"
#include "rowmask/rowmask_cli.h"
#include "rowmask/anonymize.h"

int main(int argc, char** argv) {
  using namespace ledgerloom;
  auto parsed = parse_rowmask_args(std::vector<std::string>(argv + 1, argv + argc));
  if (auto* exit = std::get_if<CommandLineExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  const RowmaskArgs& args = std::get<RowmaskArgs>(parsed);

  try {
    // Writing a de-identified workbook over one of the inputs would destroy that input.
    const std::string output_dir = normal_path(expand_home(args.output_dir));
    for (const char* name : {ANONYMIZED_CLIENTS_FILE, ANONYMIZED_TRANSACTIONS_FILE}) {
      const std::string output = join_path(output_dir, name);
      for (const std::string& input : {args.clients, args.transactions}) {
        if (same_existing_file(output, expand_home(input))) {
          throw Error("Output path must not be one of the input files.");
        }
      }
    }
    const AnonymizeResult result = anonymize_files(args);
    std::printf("Wrote %s\n", result.clients.c_str());
    std::printf("Wrote %s\n", result.transactions.c_str());
    std::printf("Matched anonymized transactions: %zu\n", result.matched_count);
    std::printf("Unmatched anonymized transactions: %zu\n", result.unmatched_count);
    std::printf("Negative payout rows removed: %zu\n", result.removed_payout_count);
  } catch (const Error& error) {
    std::printf("Error: %s\n", error.what());
    return 1;
  } catch (const std::bad_alloc&) {
    // The readers keep memory in proportion to their input, yet a machine may still run short.
    std::printf("Error: There is not enough memory to finish the de-identified files.\n");
    return 1;
  }
  return 0;
}
