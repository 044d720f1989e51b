/*
 * Runs the test_hub binary as a child whose standard input and output are socket pairs, and talks
 * to it line by line. The child prints "ready" once it listens and answers each script line sent
 * to its input; it also appends request lines to a log file, which the parent rereads and parses
 * into HubLogEntry values. The constructor makes a private temporary directory for the script and
 * log, writes the script and starts the child. stop and the destructor reap the child, and the
 * destructor removes the directory. read_line keeps unread output in output_ between calls, so a
 * line that arrives early is not lost.
 */
#include "tests/hub/hub_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef VORC_TEST_HUB_PATH
#error "VORC_TEST_HUB_PATH must name the test_hub binary"
#endif

namespace vorc::testing {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds both the wait for "ready" and the wait for each script answer.
constexpr auto kReadyTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(10);

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("test hub: " + what);
}

[[noreturn]] void fail_errno(const std::string& what) {
  fail(what + ": " + std::strerror(errno));
}

std::string unique_socket_name() {
  // The pid keeps names apart between test processes; the static counter keeps them apart between
  // hubs within one process.
  static std::atomic<unsigned> counter{0};
  return "@vorc-test-" + std::to_string(::getpid()) + "-" +
         std::to_string(++counter);
}

void close_fd(int& fd) {
  // Sets the descriptor to -1, so a second call does nothing.
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits up to `timeout` for `pid` to exit; returns its status or -1.
int wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG with 5 ms sleeps lets the wait give up at the deadline.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string field(const std::string& line, std::string_view key) {
  // The leading space keeps a key from matching the tail of a longer one, e.g. "method" inside
  // "http-method". A missing key gives an empty string; a value ends at the next space.
  std::string prefix = " " + std::string(key) + "=";
  size_t start = line.find(prefix);
  if (start == std::string::npos) return {};
  start += prefix.size();
  size_t end = line.find(' ', start);
  std::string raw = line.substr(
      start, end == std::string::npos ? std::string::npos : end - start);
  // Undo the log's %XX escapes.
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Two characters must follow the '%' for it to be decoded; "%2C" becomes ',', and a shorter
    // tail is kept as it stands.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      value.push_back(
          static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      value.push_back(raw[i]);
    }
  }
  return value;
}

HubLogEntry parse_line(const std::string& line) {
  HubLogEntry entry;
  entry.kind = line.rfind("cancel ", 0) == 0 ? HubLogEntry::Kind::kCancel
                                             : HubLogEntry::Kind::kCall;
  entry.path = field(line, "path");
  // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is taken.
  entry.method = entry.path.substr(entry.path.rfind('/') + 1);
  if (entry.kind == HubLogEntry::Kind::kCancel) {
    // Cancel lines carry only path and sent.
    entry.sent = std::stoull(field(line, "sent"));
    return entry;
  }
  entry.http_method = field(line, "http-method");
  entry.scheme = field(line, "scheme");
  entry.authority = field(line, "authority");
  entry.content_type = field(line, "content-type");
  entry.te = field(line, "te");
  entry.user_agent = field(line, "user-agent") == "yes";
  std::istringstream names(field(line, "headers"));
  for (std::string name; std::getline(names, name, ',');) {
    entry.header_names.push_back(name);
  }
  entry.end_stream = field(line, "end-stream") == "yes";
  entry.data_hex = field(line, "data");
  // One frame: flag byte 0, then the big-endian length of the rest.
  const std::string& data = entry.data_hex;
  // Example: "0000000003abcdef" has flag 00 and length 3, and 3 * 2 equals 16 - 10, so message_hex
  // is "abcdef"; any other length leaves it empty.
  if (data.size() >= 10 && data.compare(0, 2, "00") == 0 &&
      std::stoull(data.substr(2, 8), nullptr, 16) * 2 == data.size() - 10) {
    entry.message_hex = data.substr(10);
  }
  return entry;
}

}  // namespace

HubProcess::HubProcess() : HubProcess(Options{}) {}

HubProcess::HubProcess(Options options)
    : socket_name_(options.socket_name.empty() ? unique_socket_name()
                                               : options.socket_name) {
  // Names given without '@' get one, so abstract_address can always drop the first character.
  if (socket_name_.front() != '@') socket_name_.insert(0, 1, '@');
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vorc-hub-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of the pattern in place.
  if (::mkdtemp(pattern.data()) == nullptr) fail_errno("mkdtemp");
  directory_ = pattern;
  script_path_ = directory_ + "/script";
  log_path_ = directory_ + "/log";
  write_script_file(options.script);
  try {
    start();
  } catch (...) {
    std::filesystem::remove_all(directory_);
    throw;
  }
}

HubProcess::~HubProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  close_fd(input_fd_);
  close_fd(output_fd_);
  // Errors are ignored because a destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string HubProcess::abstract_address() const {
  // Example: "@vorc-test-1-2" becomes NUL followed by "vorc-test-1-2".
  return std::string(1, '\0') + socket_name_.substr(1);
}

void HubProcess::write_script_file(std::string_view script) const {
  std::ofstream out(script_path_, std::ios::trunc);
  out << script;
  // A final newline makes the last script line complete.
  if (!script.empty() && script.back() != '\n') out << '\n';
  if (!out) fail("cannot write " + script_path_);
}

void HubProcess::start() {
  // Sockets rather than pipes: writing to a hub that died fails with EPIPE
  // instead of raising SIGPIPE in the test. Both ends are close-on-exec;
  // the child's copies on 0 and 1 are not.
  int input[2], output[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
    fail_errno("socketpair");
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, output) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    fail_errno("socketpair");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // Nothing else of ours (other hubs' sockets, client connections) leaks
  // into the hub.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, stop_signals;
  sigemptyset(&none);
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGPIPE);
  // The child starts with nothing blocked and default handlers for SIGTERM, SIGINT and SIGPIPE,
  // whatever the test process has set.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &stop_signals);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string binary = VORC_TEST_HUB_PATH;
  std::vector<std::string> args = {binary,     "--socket",   socket_name_,
                                   "--script", script_path_, "--log",
                                   log_path_};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int error = ::posix_spawn(&pid, binary.c_str(), &actions, &attributes,
                            argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[1]);
  ::close(output[1]);
  if (error != 0) {
    ::close(input[0]);
    ::close(output[0]);
    fail("cannot start " + binary + ": " + std::strerror(error));
  }
  pid_ = pid;
  input_fd_ = input[0];
  output_fd_ = output[0];
  // Drops output left over from a previous run when restarting.
  output_.clear();

  std::string line = read_line(kReadyTimeout);
  if (line != "ready") {
    // The child is killed first so its status can tell whether it had already exited.
    int status = stop(StopHow::kKill);
    std::string why = line.empty()
                          ? "no \"ready\" within " +
                                std::to_string(kReadyTimeout.count()) + " s"
                          : "\"" + line + "\" instead of \"ready\"";
    if (status != -1 && WIFEXITED(status)) {
      why = "exited with status " + std::to_string(WEXITSTATUS(status)) +
            " (see its stderr)";
    }
    fail("on " + socket_name_ + ": " + why);
  }
}

std::string HubProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t end = output_.find('\n');
    if (end != std::string::npos) {
      std::string line = output_.substr(0, end);
      output_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    // An empty result means timeout, poll failure or EOF; callers treat it as failure, so an empty
    // line from the hub reads the same way.
    if (left.count() <= 0) return {};
    pollfd readable{output_fd_, POLLIN, 0};
    // One extra millisecond makes up for duration_cast truncating, so poll does not wake just
    // before the deadline.
    int ready = ::poll(&readable, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char buffer[512];
    ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};  // the hub closed its output: it is gone
    output_.append(buffer, static_cast<size_t>(got));
  }
}

void HubProcess::set_script(std::string_view script) {
  // The file is written first so a later start uses the new script even when no hub runs now.
  write_script_file(script);
  if (!running()) return;
  // "reset" goes first and, like every script line, gets one answer.
  std::vector<std::string> lines = {"reset"};
  std::istringstream in{std::string(script)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  for (size_t done = 0; done < text.size();) {
    ssize_t sent =
        ::send(input_fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) fail_errno("writing the script");
    done += static_cast<size_t>(sent);
  }
  std::string first_error;
  // Exactly one answer is read per line sent, even after an error, so no stale answer is left to
  // be taken for a later reply.
  for (const std::string& line : lines) {
    std::string answer = read_line(kReadyTimeout);
    if (answer.empty()) fail("no answer to script line \"" + line + "\"");
    if (answer != "ok" && first_error.empty()) {
      first_error = "script line \"" + line + "\": " + answer;
    }
  }
  if (!first_error.empty()) fail(first_error);
}

std::vector<HubLogEntry> HubProcess::log() const {
  std::vector<HubLogEntry> entries;
  std::ifstream in(log_path_, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  size_t start = 0;
  // Only newline-terminated lines are parsed; a line the hub is still writing is skipped. A
  // missing file gives an empty log.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    entries.push_back(parse_line(text.substr(start, end - start)));
  }
  return entries;
}

std::vector<HubLogEntry> HubProcess::wait_for_log(
    const std::function<bool(const std::vector<HubLogEntry>&)>& done,
    std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    std::vector<HubLogEntry> entries = log();
    // done is checked before the deadline, so the log is read at least once even with a zero
    // timeout.
    if (done(entries) || Clock::now() >= deadline) return entries;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int HubProcess::stop(StopHow how) {
  // A hub that is not running is left alone, which lets restart call stop unconditionally.
  if (!running()) return -1;
  switch (how) {
    case StopHow::kTerminate:
      ::kill(pid_, SIGTERM);
      break;
    case StopHow::kCloseInput:
      // The hub sees EOF on its standard input.
      close_fd(input_fd_);
      break;
    case StopHow::kKill:
      ::kill(pid_, SIGKILL);
      break;
  }
  int status = wait_exit(pid_, kStopTimeout);
  // A hub still running after kStopTimeout is killed and reaped with a blocking wait.
  if (status == -1) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  // Clears pid_ so running() is false and the destructor does not signal a reaped process.
  pid_ = -1;
  close_fd(input_fd_);
  close_fd(output_fd_);
  return status;
}

void HubProcess::restart() {
  stop();
  // start reuses the socket name, script path and log path.
  start();
}

}  // namespace vorc::testing
