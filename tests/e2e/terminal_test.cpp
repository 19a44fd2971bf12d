// The real binary on a pseudo-terminal: no echo, a lone Escape, cursor keys
// that add nothing to a field, Backspace sent as 127, the terminal's
// settings given back as they were, on leaving and on every signal that ends
// the program (Ctrl-C and Ctrl-\ included), and a suspended job that takes
// its key-at-a-time mode back when it resumes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/installation.h"
#include "keystore/ca_key_record.h"
#include "support/ca_key_fixtures.h"
#include "support/pty_session.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

TEST(Terminal, KeysAtAFieldAndSettingsRestored) {
  ScratchDir dir;
  PtySession s(dir.path());
  ASSERT_TRUE(s.read_until(crlf(kMenu)));
  EXPECT_FALSE(s.now().c_lflag & ECHO);
  EXPECT_FALSE(s.now().c_lflag & ICANON);

  s.send("\x1b[A");  // cursor up at the menu: no choice, only the bell
  EXPECT_EQ(s.settle(300), "\a");
  s.send("4");  // the export asks for a file name: a free-text field
  ASSERT_TRUE(s.read_until(crlf(kFileNamePrompt)));
  s.send("ab");
  s.send("\x1b[D");  // cursor left: adds nothing, rings the bell
  s.send("\x7f");    // Backspace as the terminal sends it
  s.send("c");
  EXPECT_EQ(s.settle(300), "ab\a\b \bc");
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
  // Each signal sent from outside, and Ctrl-C and Ctrl-\ as the keyboard
  // sends them: the terminal itself raises the signal.
  struct Case {
    int sig;
    const char* key;  // nullptr: sent with kill
  } cases[] = {
      {SIGINT, nullptr}, {SIGQUIT, nullptr}, {SIGTERM, nullptr}, {SIGHUP, nullptr}, {SIGINT, "\x03"}, {SIGQUIT, "\x1c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sig) + (c.key ? " typed" : " sent"));
    ScratchDir dir;
    PtySession s(dir.path());
    ASSERT_TRUE(s.read_until(crlf(kMenu)));
    s.send("4");
    ASSERT_TRUE(s.read_until(crlf(kFileNamePrompt)));
    EXPECT_FALSE(same_settings(s.now(), s.before()));
    if (c.key) {
      s.send(c.key);
    } else {
      s.signal_child(c.sig);
    }
    int status = s.wait_exit();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.sig);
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
    std::string earlier;  // passphrases typed whole before the half-typed one
  } cases[] = {
      {"creating a key", "205\r512\r1230\r3\r2\r", "first-custodian\r"},
      {"verifying a key", "392\r", ""},
  };
  for (const auto& c : cases) {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(sig));
      ScratchDir dir;
      write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())});
      const std::string store = read_file("cak.bin");
      PtySession s(dir.path());
      ASSERT_TRUE(s.read_until(crlf(kMenu)));
      s.send(c.keys);
      ASSERT_TRUE(s.read_until("Enter passphrase : "));
      if (!c.earlier.empty()) {  // each passphrase once its own prompt stands, and again to confirm it
        s.send(c.earlier);
        ASSERT_TRUE(s.read_until("Confirm passphrase : "));
        s.send(c.earlier);
        ASSERT_TRUE(s.read_until("Enter passphrase : "));
      }
      s.send("half-typed secret");
      ASSERT_TRUE(s.read_until(std::string(17, '*')));
      s.signal_child(sig);
      int status = s.wait_exit();
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), sig);
      EXPECT_TRUE(same_settings(s.now(), s.before()));
      EXPECT_EQ(read_file("cak.bin"), store);
      EXPECT_FALSE(any_file_holds("half-typed"));
      EXPECT_FALSE(any_file_holds("first-custodian"));
    }
  }
}

// A shell that stops its job puts its own line mode back while the job is
// stopped; the job must set key-at-a-time no-echo mode again when it goes
// on, or the rest of a passphrase shows in clear.
TEST(Terminal, SuspendAndResumeAtAPassphraseShowOnlyStars) {
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  ScratchDir dir;
  PtySession s(dir.path(), PtySession::Start::kShellJob);
  ASSERT_TRUE(s.read_until(crlf(kMenu)));
  s.send("205\r512\r1230\r3\r1\r");
  ASSERT_TRUE(s.read_until(crlf(custodian_prompt(1))));
  s.send("secret-");
  ASSERT_TRUE(s.read_until(std::string(7, '*')));

  s.signal_child(SIGTSTP);
  ASSERT_TRUE(s.wait_for_state('T'));  // really stopped, not just told to
  EXPECT_TRUE(same_settings(s.now(), s.before()));  // the operator's own settings while stopped
  termios shell = s.now();
  shell.c_lflag |= ECHO | ICANON;
  s.set_settings(shell);
  s.signal_child(SIGCONT);
  EXPECT_TRUE(s.wait_for_local_modes(ECHO | ICANON, 0));

  s.send("zqxjk");
  EXPECT_TRUE(s.read_until(std::string(5, '*')));  // each key shown as it comes, before any Enter
  EXPECT_EQ(s.screen().find("zqxjk"), std::string::npos);
  s.send("\r");
  ASSERT_TRUE(s.read_until("Confirm passphrase : "));
  s.send("secret-zqxjk\r");
  ASSERT_TRUE(s.read_until("PROCEED (Y/N)? "));
  s.send("Y");
  ASSERT_TRUE(s.read_until(crlf("\n\nSUCCESS!")));
  const CaKeyRecord stored = record_from_bytes(read_file("cak.bin"));
  const auto want = check_value_of("secret-zqxjk");
  EXPECT_TRUE(std::equal(want.begin(), want.end(), stored.bytes.begin() + ca_key::kCheckValues));
}

}  // namespace
