// Child-process runner for the end-to-end tests.
#include "support/run_binary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "crypto/sha256.h"
#include "support/hex.h"

namespace {

// take_head_line moves a head line at the end of err into head_line and
// checks that it names the journal's last whole line: its seq and the
// SHA-256 of its bytes.
void take_head_line(const std::string& dir, RunResult& result) {
  // The last line of err: "sigilmaker: journal entry N, head HEX\n".
  static const std::string kPrefix = "sigilmaker: journal entry ";
  if (result.err.empty() || result.err.back() != '\n') return;
  // The search starts before the final newline and so finds the end of the line before it.
  const std::size_t before = result.err.rfind('\n', result.err.size() - 2);
  const std::size_t start = before == std::string::npos ? 0 : before + 1;
  const std::string line = result.err.substr(start);
  const std::size_t comma = line.find(", head ");
  // The size must match exactly: 7 for ", head ", 64 hex digits and the newline.
  if (line.rfind(kPrefix, 0) != 0 || comma == std::string::npos || line.size() != comma + 7 + 64 + 1) return;
  const std::string seq = line.substr(kPrefix.size(), comma - kPrefix.size());
  const std::string head = line.substr(comma + 7, 64);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto hex_digit = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f'); };
  if (seq.empty() || !std::all_of(seq.begin(), seq.end(), digit) || !std::all_of(head.begin(), head.end(), hex_digit)) {
    return;
  }
  // err is changed only once the whole shape has matched; any other last line stays in it for the
  // test to see.
  result.head_line = line;
  result.err.erase(start);
  std::ifstream in(dir + "/journal.log", std::ios::binary);
  const std::string journal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t end = journal.rfind('\n');
  if (end == std::string::npos) {
    ADD_FAILURE() << "head line without a journal: " << result.head_line;
    return;
  }
  // For "a\nb\nc" end is 3, previous 1 and begin 2, so last is "b"; the unfinished "c" is left
  // out. The test for 0 keeps end - 1 from wrapping.
  const std::size_t previous = end == 0 ? std::string::npos : journal.rfind('\n', end - 1);
  const std::size_t begin = previous == std::string::npos ? 0 : previous + 1;
  const std::string last = journal.substr(begin, end - begin);
  const Sha256Digest digest = sha256(reinterpret_cast<const std::uint8_t*>(last.data()), last.size());
  std::string hex = hex_of(digest.data(), digest.size());
  // The head line was accepted in lower case only, so the digest is brought to the same case.
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(head, hex) << last;
  // The comma after the number keeps entry 1 from matching 12.
  EXPECT_EQ(last.rfind("{\"seq\":" + seq + ",", 0), 0u) << last;
}

}  // namespace

RunResult run_sigilmaker(const std::string& dir, const std::vector<std::string>& args, const std::string& input,
                         const std::vector<std::string>& env, int timeout_seconds) {
  RunResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The copies on 0, 1 and 2 remain. If the child kept in_pipe[1], it would hold its own input
    // open and never see end of file.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<std::string> argv_s{SIGILMAKER_BIN};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // These pointers refer into argv_s, which must not change from here to execve; envp depends on
    // env_s in the same way.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s{"PATH=/usr/bin:/bin"};
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The child's ends must be closed here too, or the reads below would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A child that ends before reading all its input then gives a write error instead of killing the
  // test process. The setting outlasts this call.
  signal(SIGPIPE, SIG_IGN);
  // A blocking write could deadlock: the child stuck on a full output pipe, and this side stuck on
  // a full input pipe.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  std::size_t sent = 0;
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool out_open = true, err_open = true;
  // The loop ends when both outputs are closed, not when the child exits, so output still in the
  // pipes is not lost.
  while (out_open || err_open) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
    // The short timeout brings a silent child back to the deadline check above.
    if (poll(fds, n, 200) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // End of file on a pipe may be reported as POLLHUP without POLLIN, and only the read that
      // follows turns it into a closed flag.
      if (!(fds[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR))) continue;
      if (fds[i].fd == in_pipe[1]) {
        ssize_t w = write(in_pipe[1], input.data() + sent, input.size() - sent);
        if (w > 0) sent += static_cast<std::size_t>(w);
        // On an error such as EPIPE the rest of the input counts as sent, so the pipe is closed
        // and no longer polled.
        if (w < 0 && errno != EAGAIN) sent = input.size();
        if (sent >= input.size()) {
          close(in_pipe[1]);
          in_pipe[1] = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_pipe[0] ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else {
        (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
      }
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  // A child killed at the deadline is reaped here as well and shows signal 9 with exit_status -1.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  take_head_line(dir, result);
  return result;
}
