#include "shell/call_queue.h"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

namespace ledgerloom::shell {

// A call under way on the worker: a report run, or a reading call. The worker thread writes
// `outcome` and `written` before it hands the call back; the progress fields are shared with it
// under `mutex`.
struct CallQueue::Run {
  // A "run_report"; else a reading call, which has no progress and writes nothing.
  bool report = true;
  std::string command;
  RunCancellation cancellation;
  ReplySender reply;
  std::thread worker;
  CommandReply outcome;
  std::optional<WrittenFiles> written;
  std::mutex mutex;
  std::optional<std::string> progress;  // the latest progress event not yet sent to the page
  bool progress_scheduled = false;
};

namespace {

CommandReply served(std::string_view command, std::string_view arguments_json,
                    const Platform& platform, const std::optional<WrittenFiles>& written,
                    const RunFollowing* following = nullptr) {
  try {
    return dispatch_command(command, arguments_json, platform, written, following);
  } catch (const std::exception& e) {
    // No failure of a command may end the program; the page gets the description instead.
    return error_reply(e.what());
  }
}

// The calls besides "run_report" that run a tool and so go to the worker. They write nothing.
bool is_reading_call(std::string_view command) {
  return command == "inspect_columns" || command == "list_clients";
}

}  // namespace

CallQueue::CallQueue(Platform platform, WindowLink link)
    : platform_(std::move(platform)), link_(std::move(link)) {}

CallQueue::~CallQueue() {
  if (run_) {
    run_->cancellation.cancel();
    if (run_->worker.joinable()) run_->worker.join();
  }
}

void CallQueue::receive(std::string command, std::string arguments_json, ReplySender reply) {
  if (command == "cancel_run") {
    reply(CommandReply{true, cancel() ? "true" : "false"});
    return;
  }
  if (command == "run_report") {
    bool queued = false;
    for (const Call& call : waiting_) queued = queued || call.command == "run_report";
    if (run_under_way() || queued) {
      reply(error_reply(ALREADY_RUNNING));
      return;
    }
  }
  waiting_.push_back(Call{std::move(command), std::move(arguments_json), std::move(reply)});
  serve();
}

bool CallQueue::run_under_way() const { return run_ != nullptr && run_->report; }

bool CallQueue::cancel() {
  if (run_under_way()) {
    run_->cancellation.cancel();
    return true;
  }
  // A run still waiting behind a dialog or a reading call ends before it starts.
  for (auto call = waiting_.begin(); call != waiting_.end(); ++call) {
    if (call->command != "run_report") continue;
    const ReplySender reply = std::move(call->reply);
    waiting_.erase(call);
    reply(report_reply(WatchedReport{true, {}, {}}));
    return true;
  }
  return false;
}

bool CallQueue::close() {
  if (!run_) return false;
  closing_ = true;
  run_->cancellation.cancel();
  return true;
}

void CallQueue::serve() {
  if (serving_) return;
  serving_ = true;
  while (!waiting_.empty() && !run_ && !closing_) {
    Call call = std::move(waiting_.front());
    waiting_.pop_front();
    if (call.command == "run_report") {
      if (start_run(call)) break;
      continue;
    }
    if (is_reading_call(call.command)) {
      if (start_on_worker(call, false)) break;
      continue;
    }
    call.reply(served(call.command, call.arguments_json, platform_, written_));
  }
  serving_ = false;
}

bool CallQueue::start_run(Call& call) {
  // Options that do not decode are answered at once; the files of the last run stay.
  const std::variant<ReportOptions, CommandReply> decoded = decode_report_call(call.arguments_json);
  if (const auto* refusal = std::get_if<CommandReply>(&decoded)) {
    call.reply(*refusal);
    return false;
  }
  return start_on_worker(call, true);
}

bool CallQueue::start_on_worker(Call& call, bool report) {
  try {
    auto run = std::make_shared<Run>();
    run->report = report;
    run->command = std::move(call.command);
    run->reply = std::move(call.reply);
    // A run forgets the last run's files; a reading call leaves them.
    if (report) written_.reset();
    run_ = run;
    run->worker = std::thread([this, run, arguments = std::move(call.arguments_json)] {
      RunFollowing following;
      following.watch.cancellation = &run->cancellation;
      if (run->report) {
        following.watch.on_progress = [&](std::string_view tool, const ToolProgress& progress) {
          std::lock_guard<std::mutex> lock(run->mutex);
          run->progress = progress_event_json(tool, progress);
          if (!run->progress_scheduled) {
            run->progress_scheduled = true;
            link_.post([this, run] { deliver_progress(run); });
          }
        };
        following.written = &run->written;
      }
      run->outcome = served(run->command, arguments, platform_, std::nullopt, &following);
      link_.post([this, run] { finish_run(run); });
    });
  } catch (const std::exception& e) {
    ReplySender reply = run_ ? std::move(run_->reply) : std::move(call.reply);
    run_.reset();
    reply(error_reply(e.what()));
    return false;
  }
  return true;
}

void CallQueue::deliver_progress(const std::shared_ptr<Run>& run) {
  std::optional<std::string> detail;
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    detail = std::move(run->progress);
    run->progress.reset();
    run->progress_scheduled = false;
  }
  if (detail && run_ == run && !closing_) link_.send_progress(*detail);
}

void CallQueue::finish_run(const std::shared_ptr<Run>& run) {
  run->worker.join();
  run_.reset();
  if (closing_) {
    link_.closed_run_ended();
    return;
  }
  if (run->report) written_ = run->written;
  run->reply(run->outcome);
  serve();
}

}  // namespace ledgerloom::shell
