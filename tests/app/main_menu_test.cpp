// Result messages as the menu prints them, undefined codes included, and
// the menu's return when the real console's input ends mid-dialogue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/main_menu.h"
#include "app/result_messages.h"
#include "base/installation.h"
#include "console/posix_terminal.h"
#include "support/ca_key_fixtures.h"
#include "support/result_compare.h"
#include "support/scripted_terminal.h"

TEST(ResultMessage, Table) {
  EXPECT_STREQ(result_message(ResultCode::kSuccess), "\n\nSUCCESS!");
  EXPECT_STREQ(result_message(ResultCode::kInputFileNotFound), "\n\n**** ERROR: File not fuond!");
  EXPECT_STREQ(result_message(ResultCode::kCaKeyTooShort),
               "\n\n**** ERROR: Length of CA key must be equal or greater than the negth of the Issuer key!");
  EXPECT_EQ(result_message(ResultCode::kKeyGenerationFailed), nullptr);
  EXPECT_EQ(result_message(ResultCode::kRsaFailed), nullptr);
  EXPECT_EQ(result_message(ResultCode::kCount), nullptr);
}

// Library failures show the library's own number, as they always did.
TEST(PrintResult, KnownCodesAndLibraryFailures) {
  struct Case {
    ResultCode code;
    int library_code;
    const char* want;
  } cases[] = {
      {ResultCode::kSuccess, 0, "\n\nSUCCESS!"},
      {ResultCode::kCancelled, 0, "\n\nCANCELLED!"},
      {ResultCode::kFileExists, 0, "\n\n**** ERROR: File already exists!"},
      {ResultCode::kKeyGenerationFailed, -1024, "\n\n**** UNDEFINED ERROR: -1024"},
      {ResultCode::kRsaFailed, -3, "\n\n**** UNDEFINED ERROR: -3"},
  };
  for (const auto& c : cases) {
    ScriptedTerminal term;
    Outcome outcome(c.code);
    outcome.library_code = c.library_code;
    print_result(outcome);
    EXPECT_EQ(term.output(), c.want);
  }
}

TEST(RunMenuChoice, ExitAndOtherKeys) {
  EXPECT_EQ(run_menu_choice(scripted_operator(), 'X'), 1);
  EXPECT_EQ(run_menu_choice(scripted_operator(), 27), 1);
  EXPECT_EQ(run_menu_choice(scripted_operator(), '5'), 3);
  EXPECT_EQ(run_menu_choice(scripted_operator(), 0), 3);
}

namespace {

// Child exit codes of the test below; the program's own end-of-input status is 3.
constexpr int kMenuReturnedAtEnd = 42;
constexpr int kMenuReturnedOtherwise = 43;

// menu_on_piped_keys runs main_menu in a child process on the real POSIX
// console, with keys on a pipe as standard input and the screen discarded,
// and returns the child's exit status (-1 when it was killed or hung). A
// menu that returns is one whose every operation unwound, so every wiping
// destructor on the way ran; an exit from inside read_key skips them all.
int menu_on_piped_keys(const std::string& keys) {
  int in_pipe[2];
  if (pipe(in_pipe) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    close(in_pipe[0]);
    close(in_pipe[1]);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
    static PosixTerminal console;
    if (!console.open()) _exit(1);
    set_terminal(&console);
    const MenuEnd end = main_menu();
    _exit(end == MenuEnd::kEndOfInput ? kMenuReturnedAtEnd : kMenuReturnedOtherwise);
  }
  close(in_pipe[0]);
  const bool sent = write(in_pipe[1], keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  close(in_pipe[1]);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return sent && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(MainMenu, ReturnsWhenPipedInputEndsAnywhere) {
  ScratchDir dir;
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  std::vector<CaKeyRecord> records;
  for (int index = 0x70; index <= 0x92; index += 2) {  // 18 keys: the listing pauses once
    CaKeySpec spec;
    spec.index = static_cast<std::uint8_t>(index);
    records.push_back(build_ca_key_record(spec, test_key_512_e3()));
  }
  write_ca_store(records);
  struct Case {
    const char* where;
    std::string keys;
  } cases[] = {
      {"at the menu", ""},
      {"in a field", "29"},
      {"after an invalid value", "294\r100\r"},
      {"in a passphrase", "392\rfirst cu"},
      {"after a refused passphrase", "392\rwrong passphrase\r"},
      {"at the Y/N question of key creation", "294\r512\r1230\r3\r1\rcustodian one\r"},
      {"at the listing's pause", "1"},
      {"at the pause after a result", "1k"},
      {"after X", "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(menu_on_piped_keys(c.keys), kMenuReturnedAtEnd);
  }
  EXPECT_EQ(read_file("cak.bin").size(), records.size() * 1024);  // no key was made at the Y/N question
}
