// A stand-in for either tool that works slowly on purpose, for the window's tests: it takes the
// tools' command lines, reports progress through the channel when it has one (each stage's words
// first, and a run record naming the files it wrote, as resolved, as the last line), writes its
// workbooks as the real writer does (a staging file beside the target, then moved over it),
// removes its staging files when it is ended by SIGTERM, SIGINT or SIGHUP, and prints a short
// summary.
//
//   SLOW_TOOL_SECONDS  how long a run takes (default 6), or a file that holds that number, so that
//                      a test can change it while the program that starts the tool runs
//   SLOW_TOOL_LOG      a file that gets one line per start: the process id and the tool's name
//   SLOW_TOOL_DIE      a stage (or a file that holds one, when it starts with "/") in which the
//                      tool kills itself with SIGKILL once its staging files are there, as the
//                      out-of-memory killer would; "after_writing" once its workbooks are in place
//
// "--inspect-columns" it refuses as an unknown option, at once and without a start in the log.
// With "--remove-leftovers" it removes its staging files for the outputs its command line names,
// prints "Removed {path}" for each, and succeeds, as the tools do after a killed run.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string argument_after(int argc, char** argv, std::string_view option) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == option) return argv[i + 1];
  }
  return "";
}

// The staging files, for the signal handler: set before the first is created, never changed after.
std::vector<std::string>* staging = nullptr;

void remove_staging_and_die(int signal_number) {
  if (staging) {
    for (const std::string& path : *staging) ::unlink(path.c_str());
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

std::string json_text(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  const std::string text = real ? real : path;
  std::free(real);
  return text;
}

// The text of SLOW_TOOL_DIE, read from its file when it names one.
std::string stage_to_die_in() {
  const char* text = std::getenv("SLOW_TOOL_DIE");
  if (!text) return "";
  if (text[0] != '/') return text;
  std::string stage;
  if (FILE* file = std::fopen(text, "r")) {
    char buffer[64] = {};
    if (std::fgets(buffer, sizeof buffer, file)) stage = buffer;
    std::fclose(file);
  }
  while (!stage.empty() && (stage.back() == '\n' || stage.back() == ' ')) stage.pop_back();
  return stage;
}

const char* words_of(std::string_view stage) {
  if (stage == "reading_clients") return "Reading client details";
  if (stage == "reading_transactions") return "Reading transactions";
  if (stage == "matching") return "Matching clients";
  if (stage == "writing") return "Writing workbook";
  return "Writing de-identified files";
}

}  // namespace

int main(int argc, char** argv) {
  // The column inspection is not a run: refused at once, as a tool without that mode refuses an
  // unknown option, so that the window goes on as it always did.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == std::string_view("--inspect-columns")) {
      write_all(2, "Error: unknown option --inspect-columns\n");
      return 2;
    }
  }
  const char* seconds_text = std::getenv("SLOW_TOOL_SECONDS");
  double seconds = seconds_text ? std::atof(seconds_text) : 6.0;
  if (seconds_text && seconds_text[0] == '/') {
    if (FILE* file = std::fopen(seconds_text, "r")) {
      if (std::fscanf(file, "%lf", &seconds) != 1) seconds = 6.0;
      std::fclose(file);
    }
  }
  const std::string output = argument_after(argc, argv, "--output");
  const std::string folder = argument_after(argc, argv, "--output-dir");
  const bool report = !output.empty();
  const std::string name = report ? "ziptally" : "rowmask";
  bool remove_leftovers = false;
  for (int i = 1; i < argc; ++i)
    remove_leftovers = remove_leftovers || argv[i] == std::string_view("--remove-leftovers");
  const std::string die_in = remove_leftovers ? "" : stage_to_die_in();
  if (const char* log = remove_leftovers ? nullptr : std::getenv("SLOW_TOOL_LOG")) {
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    write_all(fd, std::to_string(::getpid()) + " " + name + "\n");
    ::close(fd);
  }
  const char* channel_text = std::getenv("LEDGERLOOM_PROGRESS_FD");
  const int channel =
      channel_text && ::fcntl(std::atoi(channel_text), F_GETFD) >= 0 ? std::atoi(channel_text) : -1;

  std::vector<std::string> targets;
  if (report) {
    targets.push_back(output);
  } else {
    targets.push_back(folder + "/anonymized_client_details.xlsx");
    targets.push_back(folder + "/anonymized_transaction_report.xlsx");
  }
  std::vector<std::string> temps;
  for (const std::string& target : targets) {
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    temps.push_back(dir + "/." + base + ".k3x9q2mz.tmp");
  }

  if (remove_leftovers) {
    for (const std::string& temp : temps) {
      if (::unlink(temp.c_str()) == 0) write_all(1, "Removed " + temp + "\n");
    }
    return 0;
  }
  staging = &temps;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
    ::signal(signal_number, remove_staging_and_die);

  const std::vector<std::string> stages = {"reading_clients", "reading_transactions", "matching",
                                           report ? "writing" : "writing_deidentified"};
  constexpr int STEPS = 20;
  const auto pause =
      std::chrono::duration<double>(seconds / static_cast<double>(stages.size() * STEPS));
  for (const std::string& stage : stages) {
    if (stage == stages.back()) {
      for (const std::string& temp : temps) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
          write_all(2, "Error: Could not write " + temp + "\n");
          return 1;
        }
        write_all(fd, "PK partial workbook\n");
        ::close(fd);
      }
    }
    if (stage == die_in) {
      write_all(2, "working on " + stage + "\n");
      ::raise(SIGKILL);
    }
    if (channel >= 0) write_all(channel, "words " + stage + " " + words_of(stage) + "\n");
    for (int step = 0; step <= STEPS; ++step) {
      if (channel >= 0) {
        write_all(channel, stage + " " + std::to_string(step * 50) + " " +
                               std::to_string(STEPS * 50) + "\n");
      }
      if (step < STEPS) std::this_thread::sleep_for(pause);
    }
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (::rename(temps[i].c_str(), targets[i].c_str()) != 0) return 1;
  }
  if (die_in == "after_writing") ::raise(SIGKILL);
  if (report) {
    write_all(1, "Wrote " + output + "\nMatched transactions: 3\nUnmatched transactions: 0\n");
  } else {
    write_all(1, "Wrote " + targets[0] + "\nWrote " + targets[1] + "\n");
  }
  if (channel >= 0) {
    const std::string head = "record {\"tool\":\"" + name + "\",\"version\":\"stand-in\",";
    if (report) {
      write_all(channel, head + "\"record_version\":1,\"output\":" + json_text(resolved(output)) +
                             ",\"counts\":{\"matched\":3,\"unmatched\":0}}\n");
    } else {
      write_all(channel, head + "\"record_version\":1,\"outputs\":{\"clients\":" +
                             json_text(resolved(targets[0])) +
                             ",\"transactions\":" + json_text(resolved(targets[1])) + "}}\n");
    }
  }
  return 0;
}
