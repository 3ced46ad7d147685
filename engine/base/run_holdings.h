// A run's large results held until the process ends.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace ledgerloom {

// Keeps what a run built (its tables, its matches) alive for a tool whose `main` ends with
// `std::exit` once its outputs are in place, so that they are never taken apart: freeing millions
// of cells one by one and returning their pages piecemeal is a visible part of a run's end, while
// the operating system takes back the whole address space at once. Destroyed normally (so freed)
// when `main` returns, as on an error.
class RunHoldings {
 public:
  // Moves `value` into the holdings; the reference stays valid while the holdings live.
  template <typename T>
  std::remove_cvref_t<T>& hold(T&& value) {
    auto owned = std::make_shared<std::remove_cvref_t<T>>(std::forward<T>(value));
    auto& held = *owned;
    held_.push_back(std::move(owned));
    return held;
  }

 private:
  std::vector<std::shared_ptr<void>> held_;
};

}  // namespace ledgerloom
