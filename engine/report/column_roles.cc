/*
 * Finds the header text the user's options give for a column role.
 */
#include "engine/report/column_roles.h"

namespace ledgerloom {
namespace {

// column_role indexes the table by the enum value, so a misplaced row would describe the wrong
// role.
constexpr bool roles_in_enum_order() {
  for (std::size_t i = 0; i < COLUMN_ROLES.size(); ++i) {
    if (static_cast<std::size_t>(COLUMN_ROLES[i].role) != i) return false;
  }
  return true;
}
static_assert(roles_in_enum_order(), "COLUMN_ROLES must list the roles in enum order");

}  // namespace

std::optional<NamedHeader> named_header(const ColumnOptions& options, ColumnRole role) {
  const ColumnRoleDefinition& definition = column_role(role);
  if (definition.field) {
    const std::optional<std::string>& text = options.*definition.field;
    if (is_named(text)) return NamedHeader{*text, definition.option};
  }
  // The result then carries the fallback's option name, such as "client-id-column" for
  // transaction_client_id.
  if (definition.option_fallback) return named_header(options, *definition.option_fallback);
  return std::nullopt;
}

}  // namespace ledgerloom
