// What the real binary says on standard error before its menu when memory
// cannot be locked: run without CAP_IPC_LOCK under a locked-memory limit, as
// an ordinary operator runs it, it warns once and goes on, while --help,
// --version and a refused setting say only what they have to.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/scripted_terminal.h"

namespace {

constexpr rlim_t kMemlockLimit = 64 * 1024;
const std::string kMemoryWarning =
    "sigilmaker: warning: memory not locked (locked-memory limit 64 KiB); key material could reach swap\n";
const std::string kStoreWarning =
    "sigilmaker: warning: cak.bin is accessible by group or others (mode 0644); only its owner should read it "
    "(chmod 600 cak.bin)\n";

// run_without_ipc_lock runs the binary with run_sigilmaker from a child
// process that has dropped CAP_IPC_LOCK from its bounding set (so the binary,
// though run by root, cannot lock memory beyond the limit) and set the
// locked-memory limit to kMemlockLimit. The child hands back the exit status
// and standard error through a pipe.
RunResult run_without_ipc_lock(const std::string& dir, const std::vector<std::string>& args) {
  RunResult result;
  int back[2];
  if (pipe(back) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(back[0]);
    const rlimit memlock{kMemlockLimit, kMemlockLimit};
    if (prctl(PR_CAPBSET_DROP, CAP_IPC_LOCK, 0, 0, 0) != 0 || setrlimit(RLIMIT_MEMLOCK, &memlock) != 0) _exit(127);
    const RunResult r = run_sigilmaker(dir, args, "x ");
    const std::string message = std::to_string(r.exit_status) + "\n" + r.err;
    const bool sent = write(back[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    _exit(sent ? 0 : 127);
  }
  close(back[1]);
  std::string message;
  char buffer[4096];
  for (ssize_t n; (n = read(back[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  close(back[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not drop CAP_IPC_LOCK or report";
  const std::size_t line_end = message.find('\n');
  if (line_end == std::string::npos) return result;
  result.exit_status = std::stoi(message.substr(0, line_end));
  result.err = message.substr(line_end + 1);
  return result;
}

TEST(StartUp, MemoryNotLockedIsOneWarningBeforeTheStoreWarning) {
  ScratchDir dir;
  write_file("cak.bin", "");
  ASSERT_EQ(::chmod("cak.bin", 0644), 0);
  const RunResult r = run_without_ipc_lock(dir.path(), {"--rid", "A000000999"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, kMemoryWarning + kStoreWarning);
}

TEST(StartUp, AnswersAndRefusalsCarryNoWarning) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err_start;  // "" for an empty standard error
  } cases[] = {
      {"help", {"--help"}, 0, ""},
      {"version", {"--version"}, 0, ""},
      {"no RID", {}, 2, "sigilmaker: no installation RID given; "},
      {"unknown argument", {"--bogus"}, 2, "sigilmaker: unknown argument \"--bogus\"; see sigilmaker --help\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const RunResult r = run_without_ipc_lock(dir.path(), c.args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
    EXPECT_EQ(r.err.empty(), c.err_start.empty()) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  }
}

}  // namespace
