// One key is one key on a real terminal: a cursor key at a listing pause ends
// only that pause, a control sequence or mouse report of any length adds
// nothing to a field but one ring of the bell, and characters beyond ASCII
// (and Ctrl-Space) are refused whole, with the bell, without taking the key
// after them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/installation.h"
#include "keystore/ca_key_record.h"
#include "support/ca_key_fixtures.h"
#include "support/pty_session.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// write_private_store writes cak.bin readable by its owner only, as the
// program expects its store.
void write_private_store(const std::vector<CaKeyRecord>& records) {
  write_ca_store(records);
  ASSERT_EQ(chmod("cak.bin", 0600), 0);
}

TEST(TerminalKeys, PageDownAtAListingPauseEndsOnlyThatPause) {
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  ScratchDir dir;
  std::vector<CaKeyRecord> records;
  for (int i = 1; i <= 33; ++i) {  // pauses before the 16th and the 32nd row
    CaKeySpec spec;
    spec.index = static_cast<std::uint8_t>(i);
    records.push_back(build_ca_key_record(spec, test_key_512_e3()));
  }
  write_private_store(records);
  PtySession s(dir.path());
  ASSERT_TRUE(s.read_until(crlf(kMenu)));
  s.send("1");
  ASSERT_TRUE(s.read_until("(press any key)"));
  s.send("\x1b[6~");  // Page Down
  ASSERT_TRUE(s.read_until("(press any key)"));
  EXPECT_EQ(s.settle(500), "");  // the second pause waits for a key of its own
  s.send("z");
  ASSERT_TRUE(s.read_until(crlf("\n\nSUCCESS!\n(press any key)")));
}

// What is typed between "x" and "y" in a file-name field, where only the
// two letters may arrive, each refused key with a ring of the bell.
struct TypedBetween {
  const char* name;
  std::string keys;
  int keys_refused;
};

const TypedBetween kAddNothing[] = {
    {"cursor right with Ctrl", "\x1b[1;5C", 1},
    {"Page Down with Ctrl", "\x1b[6;5~", 1},
    {"F1 in its SS3 form", "\x1bOP", 1},
    {"control sequence of 20 parameter bytes", "\x1b[1;2;3;4;5;6;7;8;9;10~", 1},
    {"parameter and intermediate bytes", "\x1b[?2$~", 1},
    {"device attributes answer", "\x1b[?62;22c", 1},
    {"X10 mouse report", "\x1b[M !!", 1},
    {"X10 mouse report with coordinates above 127", "\x1b[M \xC8\xFA", 1},
    {"SGR mouse press", "\x1b[<0;112;47M", 1},
    {"SGR mouse release", "\x1b[<0;112;47m", 1},
    {"Thai character", "\xE0\xB8\x81", 1},
    {"two-byte character", "\xC3\xA9", 1},
    {"four-byte character", "\xF0\x9F\x98\x80", 1},
    {"stray continuation byte", "\x80", 1},
    {"invalid lead bytes", "\xC0\xFF", 2},
    {"lead byte cut short by a letter", "\xE0", 1},
    {"byte 0 (Ctrl-Space)", std::string(1, '\0'), 1},
};

TEST(TerminalKeys, SequencesAndCharactersBeyondAsciiAddNothingToAField) {
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  for (const auto& c : kAddNothing) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_private_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())});
    PtySession s(dir.path());
    ASSERT_TRUE(s.read_until(crlf(kMenu)));
    s.send("4x" + c.keys + "y\r");
    // The field shows the two letters only, and the export lands under that name.
    const std::string bells(static_cast<std::size_t>(c.keys_refused), '\a');
    EXPECT_TRUE(s.read_until(crlf(kFileNamePrompt + "x" + bells + "y\nCAPK #92 ---> OK\n\nSUCCESS!"))) << s.screen();
    EXPECT_TRUE(file_present("xy"));
  }
}

// A passphrase is typed blind: a character beyond ASCII that it cannot hold
// is refused aloud, never dropped in silence, so that no passphrase is
// shorter than the custodian believes.
TEST(TerminalKeys, CharactersBeyondAsciiAreRefusedFromAPassphraseWithTheBell) {
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  ScratchDir dir;
  PtySession s(dir.path());
  ASSERT_TRUE(s.read_until(crlf(kMenu)));
  s.send("205\r512\r1230\r3\r1\r");
  ASSERT_TRUE(s.read_until(crlf(custodian_prompt(1))));
  s.send("pass\xE0\xB8\x81word" + std::string(1, '\0') + "-\xC3\xA9" + "12\r");
  ASSERT_TRUE(s.read_until(crlf("****\a****\a*\a**" + erased(11) + kStars + confirm_prompt(1))));
  s.send("password-12\r");
  ASSERT_TRUE(s.read_until("PROCEED (Y/N)? "));
  s.send("Y");
  ASSERT_TRUE(s.read_until(crlf("\n\nSUCCESS!")));
  // The stored check value is that of the ASCII characters alone.
  const CaKeyRecord stored = record_from_bytes(read_file("cak.bin"));
  const auto want = check_value_of("password-12");
  EXPECT_TRUE(std::equal(want.begin(), want.end(), stored.bytes.begin() + ca_key::kCheckValues));
}

}  // namespace
