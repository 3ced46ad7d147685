#include "rowmask/anonymize.h"

#include "engine/error.h"

namespace ledgerloom {

AnonymizeResult anonymize_files(const RowmaskArgs& /*args*/) {
  throw Error("De-identification is not available yet.");
}

}  // namespace ledgerloom
