// The real binary on a pseudo-terminal: no echo, a lone Escape, cursor keys
// that add nothing to a field, Backspace sent as 127, and the terminal's
// settings given back as they were, on leaving and on SIGTERM.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "console/installation.h"
#include "support/ca_key_fixtures.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

class PtySession {
 public:
  explicit PtySession(const std::string& dir) {
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    tcgetattr(slave_, &before_);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(master_);
      close(slave_);
      if (chdir(dir.c_str()) != 0) _exit(127);
      execl(SIGILMAKER_BIN, SIGILMAKER_BIN, "--rid", "A000000999", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~PtySession() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }

  // read_until collects output until text appears (or a timeout).
  bool read_until(const std::string& text, int timeout_ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (screen_.find(text, mark_) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump(50);
    }
    mark_ = screen_.find(text, mark_) + text.size();
    return true;
  }
  // settle reads whatever arrives within ms and returns it.
  std::string settle(int ms) {
    std::size_t from = screen_.size();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) pump(20);
    mark_ = screen_.size();
    return screen_.substr(from);
  }
  void send(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), (ssize_t)keys.size()); }
  int wait_exit() {
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      pump(20);
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
    }
    return -1;
  }
  termios now() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  const termios& before() const { return before_; }
  void signal_child(int sig) { kill(pid_, sig); }
  const std::string& screen() const { return screen_; }

 private:
  void pump(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) > 0) {
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) screen_.append(buf, static_cast<std::size_t>(n));
    }
  }
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  termios before_{};
  std::string screen_;
  std::size_t mark_ = 0;
};

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(Terminal, KeysAtAFieldAndSettingsRestored) {
  ScratchDir dir;
  PtySession s(dir.path());
  ASSERT_TRUE(s.read_until(crlf(kMenu)));
  EXPECT_FALSE(s.now().c_lflag & ECHO);
  EXPECT_FALSE(s.now().c_lflag & ICANON);

  s.send("\x1b[A");  // cursor up at the menu: nothing happens
  EXPECT_EQ(s.settle(300), "");
  s.send("4");  // the export asks for a file name: a free-text field
  ASSERT_TRUE(s.read_until(crlf(kFileNamePrompt)));
  s.send("ab");
  s.send("\x1b[D");  // cursor left: adds nothing
  s.send("\x7f");    // Backspace as the terminal sends it
  s.send("c");
  EXPECT_EQ(s.settle(300), "ab\b \bc");
  s.send("\x1b");  // a lone Escape cancels the field
  ASSERT_TRUE(s.read_until("\r\n\r\nCANCELLED!\r\n(press any key)"));
  s.send("z");
  ASSERT_TRUE(s.read_until(crlf(kMenu)));
  s.send("\x1b");  // a lone Escape at the menu leaves
  ASSERT_TRUE(s.read_until("\r\n\r\nBYE!\r\n(press any key)"));
  s.send(" ");
  int status = s.wait_exit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(s.screen().find("[A"), std::string::npos);  // nothing typed was echoed by the terminal
  EXPECT_EQ(s.screen().find("[D"), std::string::npos);
  EXPECT_TRUE(same_settings(s.now(), s.before()));
}

TEST(Terminal, SignalsRestoreTheSettings) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    PtySession s(dir.path());
    ASSERT_TRUE(s.read_until(crlf(kMenu)));
    s.send("4");
    ASSERT_TRUE(s.read_until(crlf(kFileNamePrompt)));
    EXPECT_FALSE(same_settings(s.now(), s.before()));
    s.signal_child(sig);
    int status = s.wait_exit();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(same_settings(s.now(), s.before()));
    EXPECT_FALSE(file_present("cak.bin"));
  }
}

// any_file_holds tells whether some file of the directory contains text.
bool any_file_holds(const std::string& text) {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (read_file(entry.path().string()).find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(Terminal, SignalsAtAPassphraseFieldLeaveNothingBehind) {
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  struct Case {
    const char* name;
    std::string keys;
  } cases[] = {
      {"creating a key", "205\r512\r1230\r3\r2\rsecond-custodian\r"},
      {"verifying a key", "392\r"},
  };
  for (const auto& c : cases) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(sig));
      ScratchDir dir;
      write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())});
      const std::string store = read_file("cak.bin");
      PtySession s(dir.path());
      ASSERT_TRUE(s.read_until(crlf(kMenu)));
      s.send(c.keys);
      ASSERT_TRUE(s.read_until("Enter passphrase : "));
      s.send("half-typed secret");
      ASSERT_TRUE(s.read_until(std::string(17, '*')));
      s.signal_child(sig);
      int status = s.wait_exit();
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), sig);
      EXPECT_TRUE(same_settings(s.now(), s.before()));
      EXPECT_EQ(read_file("cak.bin"), store);
      EXPECT_FALSE(any_file_holds("half-typed"));
      EXPECT_FALSE(any_file_holds("second-custodian"));
    }
  }
}

}  // namespace
