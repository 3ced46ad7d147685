// What a tool removes when a signal ends it before its outputs are in place: the staging files
// and the folders it created, listed in a registry that a handler for SIGTERM, SIGINT and SIGHUP
// empties before the process dies from that same signal.
//
// The registry is the one piece of process-wide mutable state in the tools, by necessity: a signal
// handler can reach nothing else. It is a fixed table (no allocation), read by the handler with
// atomic loads only, and written only through `CleanupEntry`.
#pragma once

#include <string_view>

namespace ledgerloom {

// Installs the handler for each of SIGTERM, SIGINT and SIGHUP that the process does not ignore (a
// signal ignored at start, as under nohup, stays ignored), and ignores SIGXFSZ, so that a file size
// limit fails the write that crosses it ("File too large") instead of ending the process. The
// handler removes every registered file, then every registered folder that is empty, restores the
// signal's default action and raises it again, so the process ends as the signal would have ended
// it. Call once from `main`, before any other thread starts.
void install_signal_cleanup();

// One path in the registry while the entry lives (or until `release`): a file is unlinked, a
// folder removed when empty. Registration takes a free slot of the fixed table; when none is free
// or the path does not fit, the path is simply not registered (a later run still removes a dead
// run's staging files).
class CleanupEntry {
 public:
  enum class Kind { file, folder };

  CleanupEntry() = default;
  CleanupEntry(std::string_view path, Kind kind);
  CleanupEntry(CleanupEntry&& other) noexcept;
  CleanupEntry& operator=(CleanupEntry&& other) noexcept;
  CleanupEntry(const CleanupEntry&) = delete;
  CleanupEntry& operator=(const CleanupEntry&) = delete;
  ~CleanupEntry() { release(); }

  // Takes the path out of the registry: the handler no longer removes it.
  void release();

 private:
  int slot_ = -1;
};

// While a guard lives, an ending signal waits: the handler only notes it, and the last guard to
// end then removes what is registered and ends the process with it. For steps that must not be cut
// short halfway (moving two workbooks into place). Guards nest; they may live on any thread.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  ~EndingSignalsHeld();
};

}  // namespace ledgerloom
