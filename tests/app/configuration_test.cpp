// The configuration file sigilmaker.conf: which lines give the RID, lines
// of any length, and files that are no plain file or too large.
#include "app/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/hex.h"
#include "support/scripted_terminal.h"

namespace {

// config_rid writes text as sigilmaker.conf and reads it: the RID taken, as
// hex, or "" when the file gives none.
std::string config_rid(const std::string& text) {
  write_file("sigilmaker.conf", text);
  Rid rid{};
  const RidConfig got = read_rid_config_file("sigilmaker.conf", rid);
  if (got != RidConfig::kRid) {
    EXPECT_EQ(got, RidConfig::kNoRid);
    return "";
  }
  return hex_of(rid.data(), rid.size());
}

// A comment line of n characters whose tail reads like a RID line.
std::string long_comment(std::size_t n) {
  const std::string tail = "rid = A000000999";
  return "#" + std::string(n - 1 - tail.size(), ' ') + tail;
}

TEST(RidConfig, LinesOfAnyLength) {
  struct Case {
    const char* name;
    std::string text;
    std::string rid;
  } cases[] = {
      {"plain", "rid = B000000001\n", "B000000001"},
      {"300-character comment", long_comment(300) + "\n", ""},
      {"4000-character comment", long_comment(4000) + "\n", ""},
      {"comment without line end", long_comment(300), ""},
      {"rid line after a long comment", long_comment(3000) + "\nrid = B000000001\n", "B000000001"},
      {"rid line before a long comment", "rid = B000000001\r\n" + long_comment(300) + "\r\n", "B000000001"},
      {"long rid line", "rid = B000000001" + std::string(1000, ' ') + "\n", "B000000001"},
      {"long malformed rid line", "rid = B000000001" + std::string(1000, '0') + "\n", ""},
      {"the last rid line decides", "rid = B000000001\nrid = C000000002\n", "C000000002"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(config_rid(c.text), c.rid);
  }
}

// Only a regular file of at most 4096 bytes is read; nothing else is opened
// in a way that could wait or read without end.
TEST(RidConfig, WhatTheFileIs) {
  ScratchDir dir;
  write_file("full", "rid = B000000001\n" + std::string(4096 - 17, '#'));
  write_file("over", "rid = B000000001\n" + std::string(4096 - 17 + 1, '#'));
  write_file("unreadable", "rid = B000000001\n");
  chmod("unreadable", 0);
  mkfifo("fifo", 0600);
  mkdir("folder", 0700);
  struct Case {
    const char* path;
    RidConfig want;
  } cases[] = {
      {"full", RidConfig::kRid},         {"over", RidConfig::kTooLarge},   {"absent", RidConfig::kMissing},
      {"fifo", RidConfig::kNotRegular},  {"folder", RidConfig::kNotRegular}, {"/dev/zero", RidConfig::kNotRegular},
      {"/dev/null", RidConfig::kNotRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Rid rid{};
    EXPECT_EQ(read_rid_config_file(c.path, rid), c.want);
  }
  // Root reads any file; everyone else is refused the unreadable one.
  Rid rid{};
  EXPECT_EQ(read_rid_config_file("unreadable", rid), geteuid() == 0 ? RidConfig::kRid : RidConfig::kCannotOpen);
}

TEST(Rid, TextAndConfigFile) {
  Rid rid{};
  EXPECT_TRUE(parse_rid_text("a000000999", rid));
  EXPECT_EQ(rid, (Rid{0xA0, 0x00, 0x00, 0x09, 0x99}));
  for (const char* bad : {"A00000099", "A0000009999", "A00000099G", "", " A000000999"})
    EXPECT_FALSE(parse_rid_text(bad, rid)) << bad;

  ScratchDir dir;
  EXPECT_EQ(read_rid_config_file("sigilmaker.conf", rid), RidConfig::kMissing);
  write_file("sigilmaker.conf", "# installation\n\nrid = B000000001\n");
  EXPECT_EQ(read_rid_config_file("sigilmaker.conf", rid), RidConfig::kRid);
  EXPECT_EQ(rid, (Rid{0xB0, 0x00, 0x00, 0x00, 0x01}));
  write_file("sigilmaker.conf", "rid = B0000000\n");
  EXPECT_EQ(read_rid_config_file("sigilmaker.conf", rid), RidConfig::kNoRid);
}

}  // namespace

// The token's settings: the last "name = VALUE" line decides, blanks around
// the value are dropped, comments and other names are passed over, and a
// value that does not fit the caller's buffer is no value.
namespace {
TEST(TokenConfig, ValueLines) {
  ScratchDir dir;
  struct Case {
    std::string text;
    const char* want;  // nullptr: no value
  } cases[] = {
      {"rid = A000000999\npkcs11_module = /usr/lib/softhsm/libsofthsm2.so\n", "/usr/lib/softhsm/libsofthsm2.so"},
      {"pkcs11_module=/a.so\r\n  pkcs11_module \t=  /b c.so \t\n", "/b c.so"},
      {"# pkcs11_module = /a.so\npkcs11_token = T\n", nullptr},
      {"pkcs11_module =\n", nullptr},
      {"pkcs11_module = /a.so\npkcs11_module = " + std::string(40, 'x') + "\n", nullptr},
      {"pkcs11_modules = /a.so\n", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file("sigilmaker.conf", c.text);
    char value[40] = {};
    const bool found = read_config_value("sigilmaker.conf", "pkcs11_module", value, sizeof value);
    EXPECT_EQ(found, c.want != nullptr);
    if (found && c.want != nullptr) {
      EXPECT_STREQ(value, c.want);
    }
  }
  char value[16];
  EXPECT_FALSE(read_config_value("absent.conf", "pkcs11_module", value, sizeof value));
}
}  // namespace

// Every line of the file is a comment, blank, or a setting the program
// knows; the first that is not is named by its number and name.
namespace {
TEST(ConfigCheck, UnknownSettingNamed) {
  ScratchDir dir;
  struct Case {
    std::string text;
    ConfigCheck want;
    int line;
    const char* name;
  } cases[] = {
      {"# installation\n\nrid = A000000999\npkcs11_module=/a.so\r\n\tpkcs11_token =T\n", ConfigCheck::kFine, 0, ""},
      {"pkcs11_modul = /a.so\n", ConfigCheck::kUnknownSetting, 1, "pkcs11_modul"},
      {"rid = A000000999\r\n# c\r\n\r\nRID = A000000999\r\n", ConfigCheck::kUnknownSetting, 4, "RID"},
      {"rid = A000000999\npkcs11_module /a.so\n", ConfigCheck::kUnknownSetting, 2, "pkcs11_module /a.so"},
      {"rid = A000000999\n  pkcs11_tokens=x\nbad\n", ConfigCheck::kUnknownSetting, 2, "pkcs11_tokens"},
      {"= value\n", ConfigCheck::kUnknownSetting, 1, ""},
      {std::string(60, 'n') + " = 1\n", ConfigCheck::kUnknownSetting, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file("sigilmaker.conf", c.text);
    ConfigFault fault;
    EXPECT_EQ(check_config_file("sigilmaker.conf", fault), c.want);
    EXPECT_EQ(fault.line, c.line);
    // A name too long for the line is cut, never overrun.
    EXPECT_EQ(std::string(fault.name), c.name != nullptr ? c.name : std::string(40, 'n'));
  }
  ConfigFault fault;
  EXPECT_EQ(check_config_file("absent.conf", fault), ConfigCheck::kMissing);
  mkfifo("fifo", 0600);
  EXPECT_EQ(check_config_file("fifo", fault), ConfigCheck::kNotRegular);
  write_file("over", std::string(4097, '#'));
  EXPECT_EQ(check_config_file("over", fault), ConfigCheck::kTooLarge);
}
}  // namespace
