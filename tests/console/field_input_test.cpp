// The field editor, one-key choices and the pause, driven by scripted keys
// with the exact screen bytes compared.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/field_input.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

struct FieldCase {
  const char* name;
  int length;
  std::uint16_t options;
  const char* start;  // starting buffer text
  std::string keys;
  int want_result;
  std::string want_text;  // accepted text (raw fields: the length characters)
  std::string want_screen;
  std::vector<std::size_t> want_bells;  // keys read when each refused key rang the bell
};

const FieldCase kFields[] = {
    {"index 9 then f shows 9F", 2, 0x001F, "", "9f\r", 1, "9F", kIndexField + "9F", {}},
    {"index Enter after one digit does nothing", 2, 0x001F, "", "0\ra\r", 1, "0A", kIndexField + "0A", {2}},
    {"index ignores G, x and blanks", 2, 0x001F, "", "Gx 1 2\r", 1, "12", kIndexField + "12", {1, 2, 3, 5}},
    {"index Escape at any point", 2, 0x001F, "", "1\x1b", 0, "", kIndexField + "1", {}},
    {"plain empty field accepts Enter at once", 20, 0x0002, "", "\r", 1, "", kFileNamePrompt, {}},
    {"length 20 takes 19 characters", 20, 0x0002, "", "abcdefghijklmnopqrstu\r", 1, "abcdefghijklmnopqrs",
     kFileNamePrompt + "abcdefghijklmnopqrs", {20, 21}},
    {"full field still takes Backspace", 3, 0x0002, "", "abc\bd\r", 1, "ad", kFileNamePrompt + "ab\b \bd", {3}},
    {"Backspace at the first position does nothing", 5, 0x0002, "", "\b\bz\r", 1, "z", kFileNamePrompt + "z", {1, 2}},
    {"Backspace deletes a starting text", 10, 0x0000, "exp0001", "\b\b\b\r", 1, "exp0",
     kFileNamePrompt + "exp0001\b \b\b \b\b \b", {}},
    {"starting text longer than capacity is refused", 4, 0x0000, "abcd", "\r", 0, "abcd", "", {}},
    {"digits only", 5, 0x0022, "", "1a2-3 4\r", 1, "1234", kFileNamePrompt + "1234", {2, 4, 6}},
    {"bracketed date needs all four digits", 5, 0x0023, "", "12\r15\r", 1, "1215",
     "\n-> Enter file name (with path and extension) : [    ]\r-> Enter file name (with path and extension) : [1215",
     {3}},
    {"raw field with a starting text accepts it", 6, 0x001D, "12345F", "\r", 1, "12345F",
     "\n-> Enter file name (with path and extension) : [      ]\r-> Enter file name (with path and extension) : "
     "[12345F", {}},
    {"secret echoes stars and erases them on Enter", 33, 0x8002, "", "abcdefgh\r", 1, "abcdefgh",
     kFileNamePrompt + "********\b\b\b\b\b\b\b\b        \b\b\b\b\b\b\b\b", {}},
    {"secret erases on Escape too", 33, 0x8002, "", "abc\x1b", 0, "", kFileNamePrompt + "***\b\b\b   \b\b\b", {}},
    {"a cursor key (224 and its code) adds nothing", 10, 0x0002, "", std::string("a\xE0K\0;b\r", 7), 1, "ab",
     kFileNamePrompt + "ab", {3, 5}},
    {"line feed is Enter", 10, 0x0002, "", "q\n", 1, "q", kFileNamePrompt + "q", {}},
    {"control codes are ignored", 10, 0x0002, "", "\x01z\x02q\r", 1, "zq", kFileNamePrompt + "zq", {1, 3}},
    // A character beyond ASCII reaches a field from a terminal as a key
    // without a character (224 and 0): refused aloud, never dropped in silence.
    {"secret refuses a character beyond ASCII", 33, 0x8002, "", std::string("pa\xE0\0ss-word\r", 12), 1, "pass-word",
     kFileNamePrompt + "*********" + erased(9), {4}},
};

TEST(InputField, ScriptedKeys) {
  for (const auto& c : kFields) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal term(c.keys);
    char buffer[64];
    std::memset(buffer, 0x55, sizeof buffer);
    std::strcpy(buffer, c.start);
    const char* prompt = std::strstr(c.name, "index") == c.name ? "CAPK Index (00-FF)"
                                                                : "Enter file name (with path and extension)";
    int result = input_field(prompt, c.length, c.options, buffer);
    EXPECT_EQ(result, c.want_result);
    EXPECT_EQ(term.output(), c.want_screen);
    if (c.want_result == 1) {
      if (c.options & FIELD_RAW) {
        EXPECT_EQ(std::string(buffer, c.length), c.want_text);
      } else {
        EXPECT_STREQ(buffer, c.want_text.c_str());
      }
    }
    if (std::strcmp(c.name, "starting text longer than capacity is refused") == 0) {
      EXPECT_STREQ(buffer, "abcd");
    }
    EXPECT_FALSE(term.exhausted());
    EXPECT_EQ(term.bells(), c.want_bells);
    // A secret field drops what was typed ahead of it before it reads a key.
    EXPECT_EQ(term.discards(), (c.options & FIELD_SECRET) ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
    EXPECT_EQ(term.unflushed_reads(), 0);
  }
}

TEST(InputField, RawFieldNeverGetsATerminator) {
  ScriptedTerminal term("AB\r");
  char buffer[3] = {'x', 'y', 'Z'};
  ASSERT_EQ(input_field("CAPK Index (00-FF)", 2, 0x001F, buffer), 1);
  EXPECT_EQ(buffer[0], 'A');
  EXPECT_EQ(buffer[1], 'B');
  EXPECT_EQ(buffer[2], 'Z');
}

TEST(AskChoice, DropsUnlistedKeysAndEchoesTheChoice) {
  struct Case {
    std::string keys;
    int want;
    std::string screen;
    std::vector<std::size_t> bells;  // keys read when each unlisted key rang the bell
  } cases[] = {
      {"aq7yn", 'Y', "PROCEED? Y", {1, 2, 3}},
      {"n", 'N', "PROCEED? N", {}},
      {std::string("\0Y", 2) + "N", 'N', "PROCEED? N", {2}},  // 0 and its second code are one key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    ScriptedTerminal term(c.keys);
    EXPECT_EQ(ask_choice("PROCEED? ", "YN"), c.want);
    EXPECT_EQ(term.output(), c.screen);
    EXPECT_EQ(term.bells(), c.bells);
    // Keys typed ahead are dropped before the first key is read, once.
    EXPECT_EQ(term.discards(), std::vector<std::size_t>{0});
    EXPECT_EQ(term.unflushed_reads(), 0);
  }
  ScriptedTerminal term("\x1b");
  EXPECT_EQ(ask_choice("\n>? ", "1234789X\x1b"), 27);
  EXPECT_EQ(term.output(), "\n>? ");  // Escape is not echoed
}

TEST(WaitAnyKey, ShowsAndErasesTheWordsAndTakesOneWholeKey) {
  struct Case {
    const char* name;
    std::string keys;  // the key that ends the pause, then "z" for the next one
  } cases[] = {
      {"a letter", "qz"},
      {"Page Down (224 and its code)", "\xE0Qz"},
      {"Ctrl-@ (0 and its code)", std::string("\0\x03z", 3)},
      {"a lead code and a second code of 224", "\xE0\xE0z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal term(c.keys);
    wait_any_key();
    EXPECT_EQ(term.output(), kPause);
    EXPECT_EQ(term.keys_left(), 1u);
  }
}

TEST(EraseChars, NothingForZeroOrLess) {
  ScriptedTerminal term;
  erase_chars(0);
  erase_chars(-3);
  EXPECT_EQ(term.output(), "");
  erase_chars(2);
  EXPECT_EQ(term.output(), "\b\b  \b\b");
}

}  // namespace
