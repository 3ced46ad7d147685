#include "shell/call_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/testing/temp_folder.h"

namespace ledgerloom::shell {
namespace {

namespace fs = std::filesystem;
using test_support::place_standin;
using test_support::TempFolder;

// A main loop of the test's own: what the queue posts from its worker waits here until the test
// runs it, on the test's thread, as the window's main loop would.
class MainLoop {
 public:
  void post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_one();
  }
  // Runs posted tasks until `done` holds; fails the test if nothing more comes for a long while
  // (a queue that never hands its run back).
  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!posted_.wait_for(lock, std::chrono::seconds(60), [&] { return !tasks_.empty(); })) {
          FAIL() << "the run never came back to the main loop";
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

// Both tools are the slow stand-in; the folder dialog can act as the page does while a dialog
// is open (its messages still arrive, through `during_dialog`).
class CallQueueTest : public ::testing::Test {
 protected:
  CallQueueTest() {
    for (const char* tool : {"ziptally", "rowmask"}) {
      place_standin(resources_ / "tools" / std::string(platform_folder_name()) / tool, SLOW_TOOL);
    }
    fs::create_directories(temp_.path() / "out");
    ::setenv("SLOW_TOOL_SECONDS", "0.6", 1);
    ::setenv("SLOW_TOOL_LOG", starts_.c_str(), 1);
    platform_.resource_folder = [this] { return std::optional<fs::path>(resources_); };
    platform_.choose_folder = [this] {
      replies_.push_back("dialog opened");
      if (during_dialog_) during_dialog_();
      return std::optional<fs::path>("/home/ana/copies");
    };
    platform_.open_path = [this](const fs::path& path) { opened_.push_back(path); };
    WindowLink link;
    link.post = [this](std::function<void()> task) { loop_.post(std::move(task)); };
    link.send_progress = [this](const std::string& detail) {
      progress_.push_back(nlohmann::json::parse(detail));
    };
    link.closed_run_ended = [this] { replies_.push_back("window may go"); };
    queue_ = std::make_unique<CallQueue>(platform_, std::move(link));
  }
  ~CallQueueTest() override {
    queue_.reset();
    ::unsetenv("SLOW_TOOL_SECONDS");
    ::unsetenv("SLOW_TOOL_LOG");
  }

  // Sends a call; its reply becomes "{name}: {json}" in `replies_`, rejections marked "!".
  void send(const std::string& name, const std::string& arguments) {
    queue_->receive(name, arguments, [this, name](const CommandReply& reply) {
      replies_.push_back(name + (reply.ok ? ": " : ": !") + reply.json);
    });
  }
  std::string run_arguments() const {
    nlohmann::json options = {{"clientPath", "c.csv"}, {"transactionPath", "t.csv"},
                              {"outputPath", output_}, {"deidentify", false},
                              {"deidentifyDir", ""},   {"debugMatching", false}};
    return nlohmann::json{{"options", options}}.dump();
  }
  bool replied(const std::string& prefix) const {
    for (const std::string& reply : replies_) {
      if (reply.starts_with(prefix)) return true;
    }
    return false;
  }
  int tool_starts() const {
    std::ifstream in(starts_);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  TempFolder temp_;
  fs::path resources_ = temp_.path() / "resources";
  fs::path starts_ = temp_.path() / "starts.log";
  std::string output_ = (temp_.path() / "out" / "totals.xlsx").string();
  Platform platform_;
  MainLoop loop_;
  std::unique_ptr<CallQueue> queue_;
  std::function<void()> during_dialog_;
  std::vector<std::string> replies_;
  std::vector<nlohmann::json> progress_;
  std::vector<fs::path> opened_;
};

TEST_F(CallQueueTest, ARunRepliesOnlyAfterItsToolsAndHoldsBackTheCallsThatCameAfterIt) {
  send("run_report", run_arguments());
  send("choose_folder", "{}");
  send("open_report", "{}");
  // The run goes on in the background: nothing has replied, no dialog has opened.
  EXPECT_TRUE(replies_.empty());
  loop_.run_until([&] { return replied("open_report"); });
  ASSERT_EQ(replies_.size(), 4u);
  EXPECT_TRUE(replies_[0].starts_with(R"(run_report: {"report":{"stdout":"Wrote )")) << replies_[0];
  EXPECT_EQ(replies_[1], "dialog opened");
  EXPECT_EQ(replies_[2], R"(choose_folder: "/home/ana/copies")");
  // The open command opens what that run wrote.
  EXPECT_EQ(replies_[3], "open_report: null");
  EXPECT_EQ(opened_, std::vector<fs::path>{output_});
  // Its progress reached the page, each event naming the tool, in the tool's order of stages.
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front()["tool"], "ziptally");
  EXPECT_EQ(progress_.back()["stage"], "writing");
}

TEST_F(CallQueueTest, CancelAndASecondRunAreAnsweredAtOnceWhileARunGoesOn) {
  send("cancel_run", "{}");
  EXPECT_EQ(replies_, std::vector<std::string>{"cancel_run: false"});  // nothing to cancel
  replies_.clear();
  send("run_report", run_arguments());
  send("run_report", run_arguments());
  send("cancel_run", "{}");
  EXPECT_EQ(replies_,
            (std::vector<std::string>{"run_report: !\"A report run is already under way.\"",
                                      "cancel_run: true"}));
  loop_.run_until([&] { return replies_.size() == 3; });
  EXPECT_EQ(replies_[2], R"(run_report: !{"cancelled":true,"report":null})");
  EXPECT_LE(tool_starts(), 1);  // the cancel may come before the worker started the tool
  EXPECT_FALSE(fs::exists(output_));
  // A cancelled run leaves nothing to open.
  send("open_report", "{}");
  EXPECT_EQ(replies_.back(), "open_report: !\"There is no finished run to open.\"");
}

TEST_F(CallQueueTest, ARunWaitingBehindADialogIsCancelledBeforeItStarts) {
  during_dialog_ = [&] {
    send("run_report", run_arguments());
    send("cancel_run", "{}");
  };
  send("choose_folder", "{}");
  EXPECT_EQ(replies_, (std::vector<std::string>{
                          "dialog opened", R"(run_report: !{"cancelled":true,"report":null})",
                          "cancel_run: true", R"(choose_folder: "/home/ana/copies")"}));
  EXPECT_FALSE(queue_->run_under_way());
  EXPECT_EQ(tool_starts(), 0);
}

TEST_F(CallQueueTest, OptionsThatDoNotDecodeAreRefusedWithoutARun) {
  send("run_report", R"({"options":{"clientPath":"c.csv"}})");
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_TRUE(
      replies_[0].starts_with("run_report: !\"invalid args `options` for command "
                              "`run_report`: missing field"))
      << replies_[0];
  EXPECT_FALSE(queue_->run_under_way());
  EXPECT_EQ(tool_starts(), 0);
}

TEST_F(CallQueueTest, ClosingDuringARunEndsItAndServesNothingMore) {
  EXPECT_FALSE(queue_->close());  // nothing under way: the window may go at once
  send("run_report", run_arguments());
  send("choose_folder", "{}");
  EXPECT_TRUE(queue_->close());
  loop_.run_until([&] { return replied("window may go"); });
  // The run and the waiting dialog are never answered: the window is going.
  EXPECT_EQ(replies_, std::vector<std::string>{"window may go"});
  EXPECT_FALSE(fs::exists(output_));
}

// The calls that only read an input ("inspect_columns", "list_clients") run the report tool, which
// a large input keeps busy for seconds: they too are served on the worker, and the window goes on
// answering. Here the report tool is a script that notes its start and answers only once the test
// opens its gate (or, should the queue wait for it, after 20 s on its own).
class ReadingCallTest : public CallQueueTest {
 protected:
  ReadingCallTest() {
    const fs::path tool = resources_ / "tools" / std::string(platform_folder_name()) / "ziptally";
    fs::remove(tool);
    std::ofstream(tool)
        << "#!/bin/sh\n"
        << "echo started >> '" << gated_starts_.string() << "'\n"
        << "i=0\n"
        << "while [ ! -e '" << gate_.string() << "' ] && [ $i -lt 200 ]; do\n"
        << "  sleep 0.1; i=$((i + 1))\n"
        << "done\n"
        << "case \" $* \" in\n"
        << "  *\" --list-clients \"*) echo '{\"clients\":[{\"name\":\"Ann\"}]}' ;;\n"
        << "  *) echo '{\"inspect_version\":1}' ;;\n"
        << "esac\n";
    fs::permissions(tool, fs::perms::owner_all);
  }
  // Waits until the gated tool has started `count` times.
  void wait_for_starts(int count) const {
    for (int polls = 0; gated_starts() < count; ++polls) {
      ASSERT_LT(polls, 6000) << "the report tool never started";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int gated_starts() const {
    std::ifstream in(gated_starts_);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  void open_gate() const { std::ofstream(gate_) << "open\n"; }

  fs::path gated_starts_ = temp_.path() / "gated-starts.log";
  fs::path gate_ = temp_.path() / "gate";
};

struct ReadingCall {
  std::string command;
  std::string arguments;
  int tool_runs;  // how many times the call runs the report tool
};

std::vector<ReadingCall> reading_calls(const std::string& run_arguments) {
  return {{"inspect_columns", R"({"clientPath":"c.csv","transactionPath":"t.csv"})", 2},
          {"list_clients", run_arguments, 1}};
}

TEST_F(ReadingCallTest, AReadingCallRepliesFromTheWorkerAsItWouldOnTheMainThread) {
  for (const ReadingCall& call : reading_calls(run_arguments())) {
    SCOPED_TRACE(call.command);
    replies_.clear();
    fs::remove(gate_);
    fs::remove(gated_starts_);
    send(call.command, call.arguments);
    send("cancel_run", "{}");
    send("choose_folder", "{}");
    // The tool waits at its gate, and the queue has not waited for it: nothing has replied but
    // the cancel, which ends report runs only.
    wait_for_starts(1);
    EXPECT_EQ(replies_, std::vector<std::string>{"cancel_run: false"});
    EXPECT_FALSE(queue_->run_under_way());
    open_gate();
    loop_.run_until([&] { return replied("choose_folder"); });
    // The reply is the one the call gives when served directly; the dialog came after it.
    const CommandReply direct = dispatch_command(call.command, call.arguments, platform_);
    ASSERT_TRUE(direct.ok) << direct.json;
    EXPECT_EQ(replies_,
              (std::vector<std::string>{"cancel_run: false", call.command + ": " + direct.json,
                                        "dialog opened", R"(choose_folder: "/home/ana/copies")"}));
    EXPECT_EQ(gated_starts(), 2 * call.tool_runs);
  }
}

TEST_F(ReadingCallTest, ARunAskedForDuringAReadingCallWaitsAndClosingEndsTheTool) {
  send("inspect_columns", reading_calls("")[0].arguments);
  wait_for_starts(1);
  // Not refused as a second run: it waits its turn.
  send("run_report", run_arguments());
  EXPECT_TRUE(replies_.empty());
  EXPECT_TRUE(queue_->close());
  loop_.run_until([&] { return replied("window may go"); });
  // The tool was ended at its gate, and the run never started.
  EXPECT_EQ(replies_, std::vector<std::string>{"window may go"});
  EXPECT_EQ(gated_starts(), 1);
  EXPECT_EQ(tool_starts(), 0);
}

}  // namespace
}  // namespace ledgerloom::shell
