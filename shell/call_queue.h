// The order in which the page's calls are served, and the report run that goes on while the
// window keeps answering (doc/page-bridge.md): no toolkit here, the window only wires it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/commands.h"

namespace ledgerloom::shell {

// What the queue needs of the window.
struct WindowLink {
  // Runs `task` on the main thread soon. Any thread may call it.
  std::function<void(std::function<void()> task)> post;
  // Sends the detail of a progress event to the page (on the main thread).
  std::function<void(const std::string& detail)> send_progress;
  // The run that was under way when the window was closed has ended (on the main thread).
  std::function<void()> closed_run_ended;
};

// Answers one call; called once, on the main thread.
using ReplySender = std::function<void(const CommandReply&)>;

// Serves the page's calls one at a time, in the order they came, through `dispatch_command`. A
// call that comes while another is served (a dialog runs its own loop, in which the page's
// messages still arrive) waits. Two calls are answered at once instead: "cancel_run", and a
// "run_report" while a run is under way or waiting. The calls that run a tool ("run_report", and
// the reading calls "inspect_columns" and "list_clients", which a large input can make as slow)
// are served on a worker thread of their own, so that the window keeps answering; the calls that
// come meanwhile wait until it has replied. "cancel_run" ends report runs only. Every member
// function is called on the main thread.
class CallQueue {
 public:
  CallQueue(Platform platform, WindowLink link);
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;
  // Ends a run under way and waits for its worker. Calls still waiting are dropped unanswered.
  ~CallQueue();

  void receive(std::string command, std::string arguments_json, ReplySender reply);

  // The window is being closed. Returns false when no call is under way on the worker (the window
  // may go at once); otherwise that call (a run or a reading call) is cancelled, true is returned,
  // no call is served any more, and `closed_run_ended` follows once it has ended.
  bool close();

  // Whether a "run_report" is under way (a reading call on the worker is not a run).
  bool run_under_way() const;

 private:
  struct Call {
    std::string command;
    std::string arguments_json;
    ReplySender reply;
  };
  struct Run;

  void serve();
  bool start_run(Call& call);
  bool start_on_worker(Call& call, bool report);
  void finish_run(const std::shared_ptr<Run>& run);
  void deliver_progress(const std::shared_ptr<Run>& run);
  bool cancel();

  Platform platform_;
  WindowLink link_;
  std::deque<Call> waiting_;
  bool serving_ = false;
  bool closing_ = false;
  std::shared_ptr<Run> run_;             // the call served on the worker, a run or a reading call
  std::optional<WrittenFiles> written_;  // by the last successful run: all that the shell opens
};

// The reply to a run asked for while one is under way: the page never sends it, since its run
// button is disabled meanwhile, so it is not worded for the page.
inline constexpr char ALREADY_RUNNING[] = "A report run is already under way.";

}  // namespace ledgerloom::shell
