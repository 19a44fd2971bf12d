// Standard input that ends at any moment of any operation: the program
// leaves with status 3 and one line on stderr, and its screen ends exactly
// where it stood while it waited for the key that never came. What a
// screen looked like at each wait is taken from a run of the same script
// fed one key at a time, so no expectation comes from the end-of-input code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/installation.h"
#include "support/ca_key_fixtures.h"
#include "support/issuer_fixtures.h"
#include "support/run_binary.h"
#include "support/scripted_terminal.h"

namespace {

const std::vector<std::string> kArgs = {"--rid", "A000000999"};
const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};
const std::string kPass = "first custodian";

// process_state is the one-letter state in /proc/PID/stat ('S' while the
// program sleeps in a read of its empty standard input).
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close_paren = line.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= line.size() ? '?' : line[close_paren + 2];
}

// drain appends whatever stdout holds right now; true when it held something.
bool drain(int fd, std::string& screen) {
  bool got = false;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    screen.append(buf, static_cast<std::size_t>(n));
    got = true;
  }
}

// screens_at_each_wait runs the binary in dir and gives it the keys one at
// a time, each only once the program sleeps with its input pipe empty and
// has written nothing more (it flushes its output before every read).
// Entry i is the screen while it waits for key i + 1; the last entry is the
// screen while it waits after the last key.
std::vector<std::string> screens_at_each_wait(const std::string& dir, const std::string& keys) {
  std::vector<std::string> screens;
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return screens;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], null_fd}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execl(SIGILMAKER_BIN, SIGILMAKER_BIN, kArgs[0].c_str(), kArgs[1].c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  for (std::size_t i = 0; i <= keys.size(); ++i) {
    int asleep = 0;
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no wait for key " << i + 1 << "; screen so far:\n" << screen;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return {};
      }
      // Asleep twice in a row, input consumed and nothing new written: a
      // read of the next key (the program has no other wait of its own). The
      // menu comes before the first wait, which tells the wait from start-up.
      const bool wrote = drain(out_pipe[0], screen);
      int unread = -1;
      ioctl(in_pipe[1], FIONREAD, &unread);
      asleep = !wrote && unread == 0 && process_state(pid) == 'S' && !screen.empty() ? asleep + 1 : 0;
      if (asleep == 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    screens.push_back(screen);
    if (i < keys.size() && write(in_pipe[1], &keys[i], 1) != 1) ADD_FAILURE() << "cannot send key " << i + 1;
  }
  close(in_pipe[1]);
  waitpid(pid, nullptr, 0);
  close(out_pipe[0]);
  return screens;
}

// The stores every story starts from: seventeen CA keys (the listing
// pauses once) of which 92 signs, and no certificate.
void lay_out_stores(const std::string& dir) {
  set_installation_rid(kRid);
  std::vector<CaKeyRecord> records;
  for (int index = 0x10; index < 0x20; ++index) {
    CaKeySpec spec;
    spec.index = static_cast<std::uint8_t>(index);
    records.push_back(build_ca_key_record(spec, test_key_512_e3()));
  }
  records.push_back(build_ca_key_record(CaKeySpec{}, test_key_512_e3()));
  write_ca_store(records, {}, dir);
  write_file(dir + "/bank.sip", sip_file(issuer_key(512)));
}

struct Story {
  const char* name;
  std::string keys;
  const char* last_result;  // the story's last operation ends with this message
};

const Story kStories[] = {
    {"menu, an unknown option, the CA key listing with its pause, the public-key export", "5k1kk4pub.txt\rk", "\n\nSUCCESS!"},
    {"key creation answered N", "2" "94\r" "512\r" "1230\r" "3\r" "1\r" "custodian one\r" "custodian one\r" "Nk",
     "\n\nCANCELLED!"},
    {"key creation with every re-ask, a month gone by and a confirmation that differs, answered Y",
     "2" "93\r" "100\r" "512\r" "1330\r" "0120\r" "N" "1230\r" "4\r" "3\r" "2\r" "short\r" "custodian one\r"
     "custodian one\r" "custodian one\r" "custodian two\r" "custodian twX\r" "custodian two\r" "custodian two\r" "Yk",
     "\n\nSUCCESS!"},
    {"verification with a refused passphrase", "3" "92\r" "wrong passphrase\r" + kPass + "\rk", "\n\nSUCCESS!"},
    {"signing with the date question answered N then Y, then export and listing",
     "8bank.sip\r\rBank of tests\rY92\r\b\b\b\b0131\rN\b\b\b\b0131\rY" + kPass + "\rk" "9123456\r\rk" "7k", "\n\nSUCCESS!"},
};

TEST(EndOfInput, AtEveryKeyOfEveryStory) {
  for (const Story& story : kStories) {
    SCOPED_TRACE(story.name);
    ScratchDir stepped;
    lay_out_stores(stepped.path());
    const std::vector<std::string> screens = screens_at_each_wait(stepped.path(), story.keys);
    ASSERT_EQ(screens.size(), story.keys.size() + 1);
    const std::string& last = screens.back();
    const std::string tail = std::string(story.last_result) + "\n(press any key)";
    ASSERT_NE(last.find(tail, last.size() - std::min(last.size(), tail.size() + 2000)), std::string::npos) << last;
    for (std::size_t cut = 0; cut <= story.keys.size(); ++cut) {
      SCOPED_TRACE("input ends after " + std::to_string(cut) + " keys");
      ScratchDir dir;
      lay_out_stores(dir.path());
      const RunResult r = run_sigilmaker(dir.path(), kArgs, story.keys.substr(0, cut), {}, 120);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.exit_status, 3);
      EXPECT_EQ(r.err, "sigilmaker: end of input\n");
      EXPECT_EQ(r.out, screens[cut]);
      if (r.out != screens[cut]) break;  // one screen is enough to read
    }
  }
}

}  // namespace
