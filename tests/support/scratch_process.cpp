// Child processes of the binary for kill and signal tests.
#include "support/scratch_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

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
  kill(pid, SIGKILL);
  return wait_binary(pid);
}
