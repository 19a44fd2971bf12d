// Start-up to the first menu prompt: the real binary, power-on self-test
// included, against a twin built from the same main with the self-test left
// out. Each run starts the process with stdin and stdout on pipes and stops
// the clock when "\n>? " has been read; closing stdin then ends the process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "paired.h"

extern char** environ;

namespace {

constexpr const char kPrompt[] = "\n>? ";

// start_to_prompt runs binary until its first menu prompt; false if the
// prompt never came. The process is reaped before returning, outside the clock.
bool start_to_prompt(const char* binary, double& seconds) {
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return false;
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(binary), const_cast<char*>("--rid"), const_cast<char*>("A000000999"), nullptr};

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, binary, &actions, nullptr, argv, environ) == 0;
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::string seen;
  bool prompt = false;
  char chunk[4096];
  while (spawned && !prompt) {
    const ssize_t n = ::read(from_child[0], chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, static_cast<std::size_t>(n));
    prompt = seen.find(kPrompt) != std::string::npos;
  }
  const auto stop = std::chrono::steady_clock::now();
  seconds = std::chrono::duration<double>(stop - start).count();

  ::close(to_child[1]);  // end of input: the program leaves with status 3
  while (::read(from_child[0], chunk, sizeof chunk) > 0) {
  }
  ::close(from_child[0]);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return prompt;
}

void BM_StartUp(benchmark::State& state) {
  double probe = 0;
  if (!start_to_prompt(SIGIL_BENCH_BINARY, probe) || !start_to_prompt(SIGIL_BENCH_TWIN_BINARY, probe)) {
    state.SkipWithError("a binary did not reach the menu prompt");
    return;
  }
  bool ok = true;
  run_interleaved(
      state, "start-up to the first menu prompt", "sigilmaker (self-test)", "twin without self-test",
      {Goal::kCeiling, 1.2},
      [&] {
        double seconds = 0;
        ok = start_to_prompt(SIGIL_BENCH_BINARY, seconds) && ok;
        return seconds;
      },
      [&] {
        double seconds = 0;
        ok = start_to_prompt(SIGIL_BENCH_TWIN_BINARY, seconds) && ok;
        return seconds;
      });
  if (!ok) state.SkipWithError("a run did not reach the menu prompt");
}
BENCHMARK(BM_StartUp)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
