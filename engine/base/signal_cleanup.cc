#include "engine/base/signal_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace ledgerloom {
namespace {

constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

enum SlotState : int { FREE, FILLING, FILE_READY, FOLDER_READY };

// A tool has a handful of staging files and created folders at a time; the table has room for
// many more.
constexpr int SLOT_COUNT = 32;
constexpr std::size_t PATH_CAPACITY = 4096;

struct Slot {
  std::atomic<int> state{FREE};
  char path[PATH_CAPACITY];
};
static_assert(std::atomic<int>::is_always_lock_free);

// The registry the handler empties (see the header for why it is process-wide).
Slot registry[SLOT_COUNT];
// How many `EndingSignalsHeld` guards live, and the signal that came meanwhile.
std::atomic<int> held_count{0};
std::atomic<int> pending_signal{0};

// Async-signal-safe: unlink, rmdir and atomic loads only.
void remove_registered() {
  int folders = 0;
  for (Slot& slot : registry) {
    const int state = slot.state.load(std::memory_order_acquire);
    if (state == FILE_READY) ::unlink(slot.path);
    if (state == FOLDER_READY) ++folders;
  }
  // A folder goes once the folders inside it have gone; one pass per folder is enough.
  for (int pass = 0; pass < folders; ++pass) {
    for (Slot& slot : registry) {
      if (slot.state.load(std::memory_order_acquire) == FOLDER_READY) ::rmdir(slot.path);
    }
  }
}

[[noreturn]] void end_with(int signal_number) {
  remove_registered();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // only if the default action did not end the process
}

extern "C" void on_ending_signal(int signal_number) {
  const int saved_errno = errno;
  // Noted first, so that a guard ending at this moment sees it.
  pending_signal.store(signal_number);
  if (held_count.load() == 0) {
    if (const int pending = pending_signal.exchange(0); pending != 0) end_with(pending);
  }
  errno = saved_errno;
}

}  // namespace

void install_signal_cleanup() {
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : ENDING_SIGNALS) sigaddset(&action.sa_mask, signal_number);
  // A held signal returns from the handler: interrupted calls carry on.
  action.sa_flags = SA_RESTART;
  for (int signal_number : ENDING_SIGNALS) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

CleanupEntry::CleanupEntry(std::string_view path, Kind kind) {
  if (path.empty() || path.size() >= PATH_CAPACITY) return;
  for (int i = 0; i < SLOT_COUNT; ++i) {
    int expected = FREE;
    if (!registry[i].state.compare_exchange_strong(expected, FILLING)) continue;
    std::memcpy(registry[i].path, path.data(), path.size());
    registry[i].path[path.size()] = '\0';
    registry[i].state.store(kind == Kind::file ? FILE_READY : FOLDER_READY,
                            std::memory_order_release);
    slot_ = i;
    return;
  }
}

CleanupEntry::CleanupEntry(CleanupEntry&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }

CleanupEntry& CleanupEntry::operator=(CleanupEntry&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void CleanupEntry::release() {
  if (slot_ < 0) return;
  registry[slot_].state.store(FREE, std::memory_order_release);
  slot_ = -1;
}

EndingSignalsHeld::EndingSignalsHeld() { held_count.fetch_add(1); }

EndingSignalsHeld::~EndingSignalsHeld() {
  if (held_count.fetch_sub(1) == 1) {
    if (const int pending = pending_signal.exchange(0); pending != 0) end_with(pending);
  }
}

}  // namespace ledgerloom
