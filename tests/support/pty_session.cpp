// Pseudo-terminal sessions for the end-to-end terminal tests.
#include "support/pty_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Runs in a forked child only. _exit skips the exit handlers and stream buffers copied from the
// test process, and 127 is the status a shell gives for a command it cannot run.
[[noreturn]] void exec_binary(const std::string& dir) {
  if (chdir(dir.c_str()) != 0) _exit(127);
  execl(SIGILMAKER_BIN, SIGILMAKER_BIN, "--rid", "A000000999", static_cast<char*>(nullptr));
  _exit(127);
}

}  // namespace

PtySession::PtySession(const std::string& dir, Start start) {
  // The parent keeps the slave open too, so that the settings can be read while the binary runs
  // and after it has ended.
  EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
  tcgetattr(slave_, &before_);
  int report[2];
  // Close-on-exec keeps the report pipe out of the binary.
  EXPECT_EQ(pipe2(report, O_CLOEXEC), 0);
  child_ = fork();
  if (child_ == 0) {
    // The order matters: only a session leader without a controlling terminal can take one, and
    // setsid makes the child just that.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    close(master_);
    close(report[0]);
    if (start == Start::kSessionLeader) {
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(slave_);
      exec_binary(dir);
    }
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);  // a background group until the call below
      tcsetpgrp(slave_, getpid());
      // An ignored signal stays ignored across exec, so the default action must be back before the
      // binary starts.
      signal(SIGTTOU, SIG_DFL);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(slave_);
      exec_binary(dir);
    }
    // The shell leads the session and stays the job's parent, so the job's
    // group is not orphaned and SIGTSTP's default action really stops it. It
    // reports the job, waits for it to end (stops are not reported here; the
    // test reads the job's state itself) and ends the same way.
    if (write(report[1], &job, sizeof job) != static_cast<ssize_t>(sizeof job)) _exit(126);
    int status = 0;
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    // Dying of the same signal lets wait_exit see the job's end as if it had forked the binary
    // itself. The exit below is reached only when no signal ended the shell.
    if (WIFSIGNALED(status)) {
      signal(WTERMSIG(status), SIG_DFL);
      kill(getpid(), WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
  }
  // Without this close, the read below could never see end of file if the shell died before
  // reporting.
  close(report[1]);
  if (start == Start::kSessionLeader) {
    program_ = child_;
  } else {
    pid_t job = -1;
    EXPECT_EQ(read(report[0], &job, sizeof job), static_cast<ssize_t>(sizeof job));
    program_ = job;
  }
  close(report[0]);
}

PtySession::~PtySession() {
  // The job is the shell's child, not ours, so it is killed here but cannot be reaped. After
  // wait_exit has succeeded both pids are -1 and nothing is signalled.
  if (program_ > 0 && program_ != child_) kill(program_, SIGKILL);
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  close(master_);
  close(slave_);
}

bool PtySession::read_until(const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The search starts at the mark, so a prompt matched once must appear again to match again. On a
  // timeout the mark stays, and a later call can still find the text.
  while (screen_.find(text, mark_) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pump(50);
  }
  mark_ = screen_.find(text, mark_) + text.size();
  return true;
}

std::string PtySession::settle(int ms) {
  // The full time is spent even when output arrives early, as silence is no proof that the binary
  // has finished writing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) pump(20);
  std::string fresh = screen_.substr(mark_);
  mark_ = screen_.size();
  return fresh;
}

void PtySession::send(const std::string& keys) {
  ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

int PtySession::wait_exit(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Output is drained while waiting, since a binary blocked on a full terminal buffer would
    // never end.
    pump(20);
    if (waitpid(child_, &status, WNOHANG) == child_) {
      child_ = -1;
      program_ = -1;
      return status;
    }
  }
  return -1;
}

termios PtySession::now() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

void PtySession::set_settings(const termios& t) { EXPECT_EQ(tcsetattr(slave_, TCSANOW, &t), 0); }

void PtySession::signal_child(int sig) { kill(program_, sig); }

char PtySession::process_state() const {
  std::ifstream in("/proc/" + std::to_string(program_) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  // Searching from the end also copes with a ')' in the name: in "12 (a) b) S 1" the state is two
  // places after the last one.
  const std::size_t close = stat.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos || close + 2 >= stat.size()) return '?';
  return stat[close + 2];
}

bool PtySession::wait_for_state(char want, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Nothing is pumped here, so output stays unread until the next read_until or settle.
  while (process_state() != want) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool PtySession::wait_for_local_modes(tcflag_t mask, tcflag_t want, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // want must lie within mask, or the two can never be equal. With mask ECHO | ICANON and want 0,
  // this waits until both are off.
  while ((now().c_lflag & mask) != want) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void PtySession::pump(int ms) {
  pollfd p{master_, POLLIN, 0};
  // Does one read at most and returns as soon as there is data, so callers loop. A timeout or
  // failed read leaves the screen unchanged.
  if (poll(&p, 1, ms) > 0) {
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) screen_.append(buf, static_cast<std::size_t>(n));
  }
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
