// The binary as a child process that can be killed at a chosen moment.
#pragma once
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>

struct ProcessResult {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
};

// run_to_end runs the binary (RID A000000999) in dir with keys on standard
// input and its output discarded, and waits for it.
ProcessResult run_to_end(const std::string& dir, const std::string& keys);

// run_and_kill does the same but sends SIGKILL after the delay (when it has
// not ended by then).
ProcessResult run_and_kill(const std::string& dir, const std::string& keys, std::chrono::microseconds delay);

// start_binary starts it and returns its pid; the keys are written to a
// pipe that is closed afterwards (so the run ends with status 3 at the end
// of the keys). wait_binary reaps it.
int start_binary(const std::string& dir, const std::string& keys);
ProcessResult wait_binary(int pid);

// FileSizeLimit holds this process's file-size limit at bytes, and SIGXFSZ at
// xfsz_action, for its lifetime; children started meanwhile inherit both. A
// test harness may ignore SIGXFSZ, so the action is set, never assumed.
class FileSizeLimit {
 public:
  FileSizeLimit(rlim_t bytes, sighandler_t xfsz_action);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t saved_handler_;
  bool ok_ = false;
};

// waiting_for_lock says whether pid is queued for a file lock.
bool waiting_for_lock(pid_t pid);
