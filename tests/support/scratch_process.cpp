// Child processes of the binary for kill and signal tests.
#include "support/scratch_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

// Returns at once with the pid, or -1 when no pipe can be made. The caller must reap the child
// with wait_binary.
int start_binary(const std::string& dir, const std::string& keys) {
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(in[0]);
    close(in[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execl(SIGILMAKER_BIN, SIGILMAKER_BIN, "--rid", "A000000999", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  // The scripts are far smaller than a pipe's buffer, so this never blocks.
  signal(SIGPIPE, SIG_IGN);
  ssize_t ignored = write(in[1], keys.data(), keys.size());
  (void)ignored;
  // Closing the last write end gives the binary end of file after the keys.
  close(in[1]);
  return pid;
}

ProcessResult wait_binary(int pid) {
  ProcessResult r;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

ProcessResult run_to_end(const std::string& dir, const std::string& keys) {
  return wait_binary(start_binary(dir, keys));
}

ProcessResult run_and_kill(const std::string& dir, const std::string& keys, std::chrono::microseconds delay) {
  int pid = start_binary(dir, keys);
  std::this_thread::sleep_for(delay);
  // If the binary has already ended, the signal does nothing: the pid stays reserved until
  // wait_binary reaps it, and the result then shows the exit status.
  kill(pid, SIGKILL);
  return wait_binary(pid);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes, sighandler_t xfsz_action) {
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  rlimit limit = saved_;
  // Only the soft limit moves. An unprivileged process could not raise a lowered hard limit again,
  // and the destructor has to restore the old one.
  limit.rlim_cur = bytes;
  ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  // With SIG_IGN a write past the limit fails with EFBIG; with SIG_DFL the signal ends the
  // process.
  saved_handler_ = ::signal(SIGXFSZ, xfsz_action);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::signal(SIGXFSZ, saved_handler_);
}

// The lines of /proc/locks marked "->" are the waiters, with their pid in
// the fifth field.
bool waiting_for_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, arrow, kind, mode, access;
    long owner = 0;
    // A waiter's line reads like "1: -> POSIX ADVISORY WRITE 1234". A holder's line has no arrow,
    // so its fields shift by one and the arrow test rejects it.
    fields >> number >> arrow >> kind >> mode >> access >> owner;
    if (arrow == "->" && owner == pid) return true;
  }
  return false;
}
