// A key that a field or a question does not take rings the terminal's bell
// (one BEL byte) on a real terminal, and nothing else shows; through a pipe
// the same keys ring nothing and the screen stays byte for byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/run_binary.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// Fills the export's file-name field: 255 characters.
const std::string kFullName = std::string(251, 'a') + ".txt";
const std::string kDelete = "\x7f";                   // Backspace as a terminal sends it

struct Refusal {
  const char* name;
  std::string to_field;  // keys from the menu to the field (none: the menu's own question)
  std::string field;     // how the field or question ends before anything is typed
  std::string typed;
  std::string shown;  // what the typed keys show, bells included
};

const Refusal kRefusals[] = {
    {"a letter in a digit field", "292\r", kKeyLengthPrompt, "5x12", "5\a12"},
    {"a letter beyond F in the index field", "2", kIndexField, "9g2", "9\a2"},
    {"a printable key in a full field", "4", kFileNamePrompt, kFullName + "t", kFullName + "\a"},
    {"Enter on a date not yet full", "292\r512\r", kExpiryField, "12\r30", "12\a30"},
    {"Backspace at the start of a field", "4", kFileNamePrompt, kDelete + "a", "\aa"},
    {"a cursor key in a digit field", "292\r", kKeyLengthPrompt, "5\x1b[A12", "5\a12"},
    {"an umlaut in a passphrase", "292\r512\r1230\r3\r1\r", custodian_prompt(1), "Schl\xC3\xBCssel", "****\a****"},
    {"a key the menu does not offer", "", "\n>? ", "5", "\a"},
};

TEST(ConsoleBell, ARefusedKeyRingsOnceOnATerminal) {
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    PtySession s(dir.path());
    ASSERT_TRUE(s.read_until(crlf(kMenu)));
    if (!c.to_field.empty()) {
      s.send(c.to_field);
      ASSERT_TRUE(s.read_until(crlf(c.field)));
    }
    s.send(c.typed);
    EXPECT_TRUE(s.read_until(c.shown));
    EXPECT_EQ(s.settle(300), "");
    const std::string want = crlf(c.field) + c.shown;  // and nothing between
    EXPECT_EQ(s.screen().substr(s.screen().size() - std::min(want.size(), s.screen().size())), want);
  }
}

// The same refusals from a pipe, one after another in one run: the screen
// is what it has always been, without a single BEL.
TEST(ConsoleBell, NoBellThroughAPipe) {
  ScratchDir dir;
  const std::string keys = std::string("5") + "4" + kDelete + "a\b" + kFullName + "t\x1b" + " " + "2" + "9g2\r" +
                           "5x12\r" + "12\r30\r" + "\x1b" + " " + "x ";
  RunResult r = run_sigilmaker(dir.path(), {"--rid", "A000000999"}, keys);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kMenu + "4" + kExportCaKeysHeading + kFileNamePrompt + "a\b \b" + kFullName + "\n\nCANCELLED!" +
                       kPause + kMenu + "2" + kCreateKeyHeading + kIndexField + "92" + kKeyLengthPrompt + "512" +
                       kExpiryField + "1230" + kExponentPrompt + "\n\nCANCELLED!" + kPause + kMenu + kBye);
}

}  // namespace
