// Keys typed ahead on a real terminal answer nothing: a Y/N question and a
// passphrase field take only keys pressed once they stand on the screen, so
// the rest of a passphrase can never approve a key or become the next
// custodian's passphrase.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "keystore/ca_key_record.h"
#include "support/ca_key_fixtures.h"
#include "support/pty_session.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// A question waits this long with nothing more on the screen before the
// test takes it for waiting.
constexpr int kQuietMs = 500;

const std::string kProceed = "\n\nWARNING: CA KEY #92 WILL BE CREATED.\nPROCEED (Y/N)? ";

TEST(ConsoleTypeAhead, AYTypedBeforeTheQuestionDoesNotApproveTheKey) {
  ScratchDir dir;
  PtySession s(dir.path());
  ASSERT_TRUE(s.read_until(crlf(kMenu)));
  s.send("292\r512\r1230\r3\r1\r");
  ASSERT_TRUE(s.read_until(crlf(custodian_prompt(1))));
  s.send("custodian-one\r");
  ASSERT_TRUE(s.read_until(crlf(confirm_prompt(1))));
  // One burst: the confirmation, Enter and a Y already on its way.
  s.send("custodian-one\rY");
  ASSERT_TRUE(s.read_until(crlf(secret_typed(13) + kStars + recap("92", 512, "12/30", 3, 1) + kProceed)));
  EXPECT_EQ(s.settle(kQuietMs), "");  // the question waits
  s.send("N");
  EXPECT_TRUE(s.read_until(crlf("N\n\nCANCELLED!\n(press any key)")));
  EXPECT_FALSE(file_present("cak.bin"));
}

TEST(ConsoleTypeAhead, PassphrasesTypedBeforeTheirPromptAreDropped) {
  ScratchDir dir;
  PtySession s(dir.path());
  ASSERT_TRUE(s.read_until(crlf(kMenu)));
  // The first passphrase typed along with the numbers, before its prompt.
  s.send("292\r512\r1230\r3\r2\rtyped-too-early\r");
  ASSERT_TRUE(s.read_until(crlf(custodian_prompt(1))));
  EXPECT_EQ(s.settle(kQuietMs), "");  // no stars: the field waits, empty
  // Keys typed right behind the first passphrase's Enter do not confirm it.
  s.send("custodian-one\rcustodian-two\r");
  ASSERT_TRUE(s.read_until(crlf(secret_typed(13) + kStars + confirm_prompt(1))));
  EXPECT_EQ(s.settle(kQuietMs), "");
  s.send("custodian-one\r");
  ASSERT_TRUE(s.read_until(crlf(secret_typed(13) + kStars + "\n" + custodian_prompt(2))));
  EXPECT_EQ(s.settle(kQuietMs), "");
  s.send("custodian-2\r");
  ASSERT_TRUE(s.read_until(crlf(secret_typed(11) + kStars + confirm_prompt(2))));
  s.send("custodian-2\r");
  ASSERT_TRUE(s.read_until(crlf(secret_typed(11) + kStars + recap("92", 512, "12/30", 3, 2) + kProceed)));
  s.send("Y");
  ASSERT_TRUE(s.read_until(crlf("Y\n\nPlease, wait...\n\nSUCCESS!")));
  CaKeyRecord stored = record_from_bytes(read_file("cak.bin"));
  const auto first = check_value_of("custodian-one");
  const auto second = check_value_of("custodian-2");
  EXPECT_TRUE(std::equal(first.begin(), first.end(), check_value(stored, 1)));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), check_value(stored, 2)));
}

}  // namespace
