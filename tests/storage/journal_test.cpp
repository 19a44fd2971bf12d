// The journal's entries and appends: lines read back by an independent JSON
// reader field by field, the chain recomputed from the bytes, and every way
// an append can fail or be cut short (injected faults, kills, a real
// file-size limit, a torn last line), with two real processes appending.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "base/installation.h"
#include "storage/journal.h"
#include "storage/journal_fixtures.h"
#include "support/file_faults.h"
#include "support/result_compare.h"
#include "support/scripted_terminal.h"

namespace {

using namespace journal_fixtures;

// These five bytes show up in each entry as the ten upper-case digits A000000999, which the
// expected lines below spell out.
const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};

// The expected user text: the name the password database has for the real user id, or the id in
// decimal where it has none, so the tests also run under an account without an entry.
std::string user_name() {
  const passwd* p = ::getpwuid(::getuid());
  return p != nullptr ? p->pw_name : std::to_string(::getuid());
}

std::string host_name() {
  // Zeroed, and one byte larger than the size passed on, so the text ends in a zero byte even if
  // the name was cut to fit.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// appended appends n plain entries numbered from first.
void appended(int n, int first = 1) {
  // The range is half open: appended(1, 103) writes the single entry n = 103. A failed ASSERT
  // leaves only this helper, and the calling test goes on.
  for (int i = first; i < first + n; ++i) {
    JournalFields f;
    f.number("n", i);
    ASSERT_EQ(journal_append("test_entry", ResultCode::kSuccess, f), ResultCode::kSuccess);
  }
}

// in_child runs body in a child process and returns its wait status.
template <class Body>
int in_child(Body body) {
  // Output still buffered at the fork would be copied into the child and could be printed twice,
  // so it goes out first.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    // The body may end the child with its own exit code; if it returns, the code is 0. Both ways
    // use _exit, so destructors and exit handlers copied from the parent don't run in the child. A
    // hang ends by SIGALRM, which WIFEXITED then tells apart from an exit.
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(JournalEntry, LaidOutByteForByte) {
  ScratchDir dir;
  set_installation_rid(kRid);
  JournalFields f;
  f.hex("index", std::vector<std::uint8_t>{0x92}.data(), 1);
  f.number("bits", 1984);
  f.boolean("token", false);
  JournalCommon common;
  common.seq = 42;
  // 20802 days of 86400 seconds plus 43200 seconds, which is noon UTC on 2026-12-15 as in the
  // expected text.
  common.time = 1797336000;
  common.event = "ca_key_verified";
  common.result = ResultCode::kCaKeyInvalid;
  // Byte i holds i, so a digit swapped, dropped or out of order would show in the expected 00 01
  // 02 up to 1f.
  for (std::size_t i = 0; i < common.prev.size(); ++i) common.prev[i] = static_cast<std::uint8_t>(i);
  char line[1024];
  const std::size_t n = format_journal_entry(line, sizeof line, common, f);
  // The nine common fields come first, then the entry's own in the order they were added, then
  // prev. There is no line feed here; the journal's lines get theirs when they are appended.
  const std::string want = "{\"seq\":42,\"time\":\"2026-12-15T12:00:00Z\",\"event\":\"ca_key_verified\","
                           "\"result\":{\"name\":\"ca_key_invalid\",\"code\":8},\"rid\":\"A000000999\",\"user\":\"" +
                           user_name() + "\",\"host\":\"" + host_name() + "\",\"pid\":" + std::to_string(::getpid()) +
                           ",\"version\":\"" + std::string(SIGIL_PACKAGE_VERSION) +
                           "\",\"index\":\"92\",\"bits\":1984,\"token\":false,"
                           "\"prev\":\"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\"}";
  EXPECT_EQ(std::string(line, n), want);
  // One byte short of room: nothing, never a cut line.
  EXPECT_EQ(format_journal_entry(line, want.size() - 1, common, f), 0u);
}

// The reader takes a line for an entry only when it is one JSON object, in
// bounds, with the common fields first in their order and prev last.
TEST(JournalReader, TakesOnlyEntries) {
  // The nine common fields with the object left open, so that a case can add its own members
  // before prev closes it.
  const std::string head = "{\"seq\":1,\"time\":\"2026-12-15T12:00:00Z\",\"event\":\"e\",\"result\":{\"name\":"
                           "\"success\",\"code\":0},\"rid\":\"A000000999\",\"user\":\"u\",\"host\":\"h\",\"pid\":1,"
                           "\"version\":\"v\"";
  // 64 zeros are the 32-byte digest that a first entry carries, having no line before it.
  const std::string prev = ",\"prev\":\"" + std::string(64, '0') + "\"}";
  std::string many;
  // With the nine members of head and the one of prev this makes 9 + (kJournalMaxMembers - 9) + 1,
  // exactly one more than the limit.
  for (int i = 0; i < kJournalMaxMembers - 9; ++i) many += ",\"f" + std::to_string(i) + "\":1";
  struct Case {
    std::string name;
    std::string line;
    bool entry;
  };
  // The cuts count bytes of head: the first 8 are the brace and seq with its value 1, so substr(8)
  // lets another start take their place. The time's text begins at byte 17 and its month at 22,
  // after the year and a dash. Cutting the last byte of prev takes off the closing brace. Lists
  // and objects three deep inside the entry are taken, four deep are not.
  const std::vector<Case> cases = {
      {"plain", head + prev, true},
      {"own fields of every kind",
       head + ",\"t\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\",\"n\":-0.5e+3,\"b\":true,\"f\":false,\"z\":null,"
              "\"l\":[1,[2,{\"x\":3}]],\"o\":{}" + prev,
       true},
      {"blanks between tokens", "{ \"seq\" : 1" + head.substr(8) + " " + prev, true},
      {"one member too many", head + many + prev, false},
      {"nested one level too deep", head + ",\"l\":[[[[1]]]]" + prev, false},
      {"a byte outside ASCII", head + ",\"t\":\"\xC3\xA9\"" + prev, false},
      {"a control character in a text", head + ",\"t\":\"a\tb\"" + prev, false},
      {"an unknown escape", head + ",\"t\":\"\\x41\"" + prev, false},
      {"a short \\u escape", head + ",\"t\":\"\\u00e\"" + prev, false},
      {"a number with a leading zero", head + ",\"n\":01" + prev, false},
      {"a number ending in a point", head + ",\"n\":1." + prev, false},
      {"a bare word", head + ",\"n\":yes" + prev, false},
      {"bytes after the object", head + prev + "x", false},
      {"a second object", head + prev + "{}", false},
      {"a list, not an object", "[" + head.substr(1) + prev.substr(0, prev.size() - 1) + "]", false},
      {"an empty object", "{}", false},
      {"nothing", "", false},
      {"prev not last", head + prev.substr(0, prev.size() - 1) + ",\"x\":1}", false},
      {"the common fields out of order", "{\"time\":\"2026-12-15T12:00:00Z\",\"seq\":1" + head.substr(head.find(",\"event")) + prev, false},
      {"seq 0", "{\"seq\":0" + head.substr(8) + prev, false},
      {"seq not a whole number", "{\"seq\":1.0" + head.substr(8) + prev, false},
      {"a month 13", head.substr(0, 22) + "13" + head.substr(24) + prev, false},
      {"a prev one digit short", head + ",\"prev\":\"" + std::string(63, '0') + "\"}", false},
      {"a prev with a letter past f", head + ",\"prev\":\"" + std::string(63, '0') + "g\"}", false},
      {"an unterminated text", head + ",\"t\":\"abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, so nothing read from an earlier line can make a later one pass.
    JournalLine line;
    JournalEntry entry;
    EXPECT_EQ(read_journal_entry(c.line.data(), c.line.size(), line, entry), c.entry) << c.line;
  }
}

TEST(JournalEntry, ReadBackFieldByFieldByAnotherReader) {
  ScratchDir dir;
  set_installation_rid(kRid);
  std::string every_byte;
  // All 256 values: the zero byte, the quote, the backslash, the control characters and the bytes
  // outside ASCII, which the reader refuses when they stand unescaped in a line.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  Sha256Digest digest{};
  // The sum wraps at 256: i = 15 gives ff and i = 16 gives 00, hence the expected f0 to ff
  // followed by 00 to 0f.
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(0xF0 + i);
  const char* warnings[] = {"modulus \"short\"", "tab\there"};
  // The leading zero byte must survive as two digits: 0012AB, not 12AB.
  const std::uint8_t serial[] = {0x00, 0x12, 0xAB};

  JournalFields f;
  f.text("request", "bank \"one\" \\ file.sip");
  // Passed with its length, because the first byte is zero and a C string would end there.
  f.text("bytes", every_byte.data(), every_byte.size());
  // The one value whose negation does not fit a long long, so a writer that dropped the sign first
  // and then printed the digits would go wrong here.
  f.number("lowest", LLONG_MIN);
  f.hex("serial", serial, sizeof serial);
  f.boolean("yes", true);
  f.boolean("no", false);
  f.digest("modulus_sha256", digest);
  f.texts("warnings", warnings, 2);
  f.begin_object("token");
  f.text("label", "CA keys");
  f.begin_list("slots");
  // A list's elements have no names, so the name is null.
  f.number(nullptr, 3);
  f.end_list();
  f.end_object();
  // Taken on both sides of the two appends, so that each entry's time has a lower and an upper
  // bound without the test setting the clock.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(journal_append("certificate_signed", ResultCode::kSuccess, f), ResultCode::kSuccess);
  ASSERT_EQ(journal_append("listing", ResultCode::kCancelled, JournalFields()), ResultCode::kSuccess);
  const std::time_t after = std::time(nullptr);

  struct stat st {};
  ASSERT_EQ(::stat("journal.log", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::vector<Fields> entries = parsed_entries();
  ASSERT_EQ(entries.size(), 2u);
  const std::vector<std::string> lines = journal_lines();
  // Expected values carry a kind before the colon: n for a number, b for a boolean, j for a list
  // or object compared as its raw JSON text. The time is only a placeholder, since the loop below
  // checks it against the clock instead.
  const auto common = [](int seq, const char* event, const char* result) {
    return Fields{{"seq", "n:" + std::to_string(seq)},
                  {"time", "(checked apart)"},
                  {"event", text_field(event)},
                  {"result", std::string("j:") + result},
                  {"rid", text_field("A000000999")},
                  {"user", text_field(user_name())},
                  {"host", text_field(host_name())},
                  {"pid", "n:" + std::to_string(::getpid())},
                  {"version", text_field(SIGIL_PACKAGE_VERSION)}};
  };
  Fields first = common(1, "certificate_signed", "{\"name\":\"success\",\"code\":0}");
  const Fields own = {{"request", text_field("bank \"one\" \\ file.sip")},
                      {"bytes", text_field(every_byte)},
                      {"lowest", "n:" + std::to_string(LLONG_MIN)},
                      {"serial", text_field("0012AB")},
                      {"yes", "b:true"},
                      {"no", "b:false"},
                      {"modulus_sha256", text_field("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f")},
                      {"warnings", "j:[\"modulus \\\"short\\\"\",\"tab\\there\"]"},
                      {"token", "j:{\"label\":\"CA keys\",\"slots\":[3]}"},
                      {"prev", text_field(std::string(64, '0'))}};
  first.insert(first.end(), own.begin(), own.end());
  Fields second = common(2, "listing", "{\"name\":\"cancelled\",\"code\":2}");
  // The chain's link is the SHA-256 of the previous line without its line feed.
  second.emplace_back("prev", text_field(sha256_hex(lines[0])));

  const std::vector<Fields> want = {first, second};
  for (std::size_t e = 0; e < want.size(); ++e) {
    SCOPED_TRACE("entry " + std::to_string(e + 1));
    // Stops the test before the loop below could index past the end of a shorter entry.
    ASSERT_EQ(entries[e].size(), want[e].size());
    for (std::size_t i = 0; i < want[e].size(); ++i) {
      EXPECT_EQ(entries[e][i].first, want[e][i].first);
      if (want[e][i].first == "time") {
        // UTC, seconds, within the appends.
        const std::string hex = entries[e][i].second.substr(2);
        std::string text;
        // The text arrives as two hex digits a byte after the two-character prefix: 32 30 32 36
        // becomes 2026.
        for (std::size_t k = 0; k + 1 < hex.size(); k += 2) text += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
        std::tm tm {};
        ASSERT_NE(::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << text;
        // strptime accepts numbers without their leading zeros and ignores what follows the
        // pattern. The fixed length of 20, as in 2026-12-15T12:00:00Z, rules out both.
        ASSERT_EQ(text.size(), 20u) << text;
        // timegm takes the fields as UTC; mktime would shift them by the local time zone.
        const std::time_t t = ::timegm(&tm);
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
      } else {
        EXPECT_EQ(entries[e][i].second, want[e][i].second) << want[e][i].first;
      }
    }
  }
}

TEST(JournalFields, WhatDoesNotFitIsNeverWritten) {
  ScratchDir dir;
  set_installation_rid(kRid);
  // One entry beforehand, so that a refused append has something it could damage.
  appended(1);
  const std::string before = read_file("journal.log");
  struct Case {
    const char* name;
    void (*fill)(JournalFields&);
  };
  const Case cases[] = {
      {"a text past the room", [](JournalFields& f) { f.text("big", std::string(kJournalFieldsSize, 'x').c_str()); }},
      {"escapes past the room",
       [](JournalFields& f) { f.text("big", std::string(kJournalFieldsSize / 5, '\x01').c_str()); }},
      {"a list left open", [](JournalFields& f) { f.begin_list("open"); }},
      {"nesting past its depth",
       [](JournalFields& f) {
         // As many closes as opens, so that only the depth can be at fault and not an object left
         // open.
         for (int i = 0; i < 5; ++i) f.begin_object("deeper");
         for (int i = 0; i < 5; ++i) f.end_object();
       }},
      {"a close with nothing open", [](JournalFields& f) { f.end_object(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalFields f;
    c.fill(f);
    // The flag covers more than lack of room: a list left open and a close with nothing open set
    // it too, and it can be asked before the append.
    EXPECT_TRUE(f.overflowed());
    EXPECT_EQ(journal_append("too_big", ResultCode::kSuccess, f), ResultCode::kWriteFailed);
    EXPECT_TRUE(read_file("journal.log") == before);
  }
}

TEST(JournalAppend, RefusesWhatIsNotARegularFile) {
  ScratchDir dir;
  set_installation_rid(kRid);
  ASSERT_EQ(::mkfifo("journal.log", 0600), 0);
  // In a child with an alarm: an open that blocked on the FIFO would hang.
  const int status = in_child([] { ::_exit(result_number(journal_append("x", ResultCode::kSuccess, JournalFields()))); });
  ASSERT_TRUE(WIFEXITED(status));
  // 7 is the number of kWriteFailed. The result has to travel as an exit code, since the child
  // shares no memory with the test.
  EXPECT_EQ(WEXITSTATUS(status), 7);
  std::remove("journal.log");
  ASSERT_EQ(::mkdir("journal.log", 0700), 0);
  EXPECT_EQ(journal_append("x", ResultCode::kSuccess, JournalFields()), ResultCode::kWriteFailed);
  ::rmdir("journal.log");
  // A write through this link would succeed and keep nothing, so following it would report an
  // entry that exists nowhere.
  ASSERT_EQ(::symlink("/dev/null", "journal.log"), 0);
  EXPECT_EQ(journal_append("x", ResultCode::kSuccess, JournalFields()), ResultCode::kWriteFailed);
  long long seq = 0;
  Sha256Digest head{};
  EXPECT_FALSE(journal_head(seq, head));
}

// Every open, write and sync of an append, failed in turn, on a journal
// with and without a torn tail: 7, and the journal byte for byte as before.
TEST(JournalAppend, EachFailedOperationLeavesTheJournalAsItWas) {
  ScratchDir dir;
  set_installation_rid(kRid);
  for (const std::string& torn : {std::string(), std::string("{\"seq\":3,\"ti")}) {
    SCOPED_TRACE(torn.empty() ? "whole journal" : "torn tail");
    std::remove("journal.log");
    // Each round starts from a newly written journal of two entries; the torn bytes, if there are
    // any, are then put behind them.
    appended(2);
    append_file("journal.log", torn);
    const std::string before = read_file("journal.log");
    // Created after the setup, so that its count covers the one append below and not those that
    // built the journal.
    FileFaults faults;
    int ops = 0;
    {
      // Count on a copy, so that the journal under test stays as it is.
      const std::string saved = before;
      // This entry does go into the journal; the saved bytes are written back below, before the
      // failures begin.
      ASSERT_EQ(journal_append("counted", ResultCode::kSuccess, JournalFields()), ResultCode::kSuccess);
      ops = faults.operations();
      write_file("journal.log", saved);
    }
    EXPECT_EQ(ops, torn.empty() ? 3 : 4);  // open, write (torn entry, then this one), sync
    for (int n = 1; n <= ops; ++n) {
      SCOPED_TRACE("failing operation " + std::to_string(n));
      faults.fail_nth(n);
      EXPECT_EQ(journal_append("failing", ResultCode::kSuccess, JournalFields()), ResultCode::kWriteFailed);
      // With a torn tail, operation 3 is the write of the new entry. The entry naming the torn
      // line has been written by then and must be taken back as well.
      EXPECT_TRUE(read_file("journal.log") == before);
    }
  }
}

// A kill before each open, write and sync of an append, and after the last
// one: the journal holds what it held, or that and the whole new line, and
// the next append chains on.
TEST(JournalAppend, KillAtEachOperation) {
  ScratchDir dir;
  set_installation_rid(kRid);
  appended(2);
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE("killed at operation " + std::to_string(n));
    const std::string before = read_file("journal.log");
    // The faults live in the child alone, so the parent's own append at the end of each round runs
    // undisturbed.
    const int status = in_child([n] {
      FileFaults faults;
      int seen = 0;
      faults.on_each([n, &seen](FileOp) {
        // The signal comes before the operation is carried out. Returning false lets the earlier
        // ones go ahead as normal.
        if (++seen == n) ::raise(SIGKILL);
        return false;
      });
      journal_append("killed", ResultCode::kSuccess, JournalFields());
    });
    const std::string after = read_file("journal.log");
    // An append to a whole journal has three operations: open, write and sync. With n = 4 the
    // count is never reached and the child runs to its end.
    if (n <= 3) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    ASSERT_EQ(after.compare(0, before.size(), before), 0);
    const std::string added = after.substr(before.size());
    // Either nothing was added or exactly one line, whose only line feed is its last byte.
    EXPECT_TRUE(added.empty() || (added.back() == '\n' && added.find('\n') == added.size() - 1)) << added;
    // Shows that the journal still takes entries after the kill; the numbers 101 to 104 tell these
    // from the first two.
    appended(1, 100 + n);
  }
  // The count comes from the file, because whether a killed append left its entry depends on where
  // the kill fell.
  EXPECT_EQ(chain_check(), "chain ok " + std::to_string(journal_lines().size()) + "\n");
}

// A kill in the middle of a write leaves the first bytes of a line: at
// every cut the next append keeps them as they are, ends them with a line
// feed and names them; the chain goes on from the last whole entry. The
// whole entry without its line feed is no torn line but the last entry.
TEST(JournalAppend, TornLastLineIsKeptNamedAndPassedOver) {
  ScratchDir dir;
  set_installation_rid(kRid);
  appended(3);
  const std::vector<std::string> lines = journal_lines();
  // Entries 1 and 2 stay whole in every case; only what stands in place of the third varies.
  const std::string base = lines[0] + "\n" + lines[1] + "\n";
  const std::string third = lines[2];
  struct Case {
    std::string name;
    std::string torn;
  };
  // The cut at 17 bytes falls just after the opening quote of the time's text: 8 bytes for the
  // brace and seq, 9 for the name time and its punctuation. Rubbish with a line feed inside still
  // counts as one torn stretch, reaching from the end of entry 2 to the end of the file.
  const std::vector<Case> cases = {
      {"one byte", third.substr(0, 1)},
      {"to a field name", third.substr(0, 17)},
      {"half", third.substr(0, third.size() / 2)},
      {"all but the closing brace", third.substr(0, third.size() - 1)},
      {"zeros, as after a power cut", std::string(300, '\0')},
      {"two lines of rubbish", "rubbish\nmore rubbish"},
      {"rubbish that has its line feed", "rubbish\n"},
      {"the whole entry without its line feed", third},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("journal.log", base + c.torn);
    JournalFields f;
    f.text("after", "torn");
    ASSERT_EQ(journal_append("after_torn", ResultCode::kSuccess, f), ResultCode::kSuccess);
    const std::string all = read_file("journal.log");
    if (c.torn == third) {
      // Completed and kept as entry 3; the new entry is 4.
      ASSERT_EQ(all.compare(0, base.size() + third.size() + 1, base + third + "\n"), 0);
      EXPECT_EQ(chain_check(), "chain ok 4\n");
      continue;
    }
    // A tail that already has its line feed gets no second one, and the feed is left out of what
    // is named: "rubbish" with its feed is 8 bytes in the file but has torn_length 7.
    const bool ends_line = c.torn.back() == '\n';
    const std::string named = ends_line ? c.torn.substr(0, c.torn.size() - 1) : c.torn;
    const std::string kept = base + named + "\n";
    ASSERT_EQ(all.compare(0, kept.size(), kept), 0) << "the torn bytes are kept as they were";
    const std::string rest = all.substr(kept.size());
    // Only the part after the torn bytes is parsed, since those are not entries.
    const std::vector<Fields> entries = parsed_entries(&rest);
    ASSERT_EQ(entries.size(), 2u);
    const Fields& t = entries[0];
    // Nine common fields, three that describe the torn line, and prev; the indexes 9 to 12 below
    // rest on this count.
    ASSERT_EQ(t.size(), 13u);
    EXPECT_EQ(t[0].second, "n:3");  // the chain continues from entry 2
    EXPECT_EQ(t[2].second, text_field("journal_torn_line"));
    // The offset counts from the start of the file, so it equals the length of the two whole
    // lines.
    EXPECT_EQ(t[9], (std::pair<std::string, std::string>("torn_offset", "n:" + std::to_string(base.size()))));
    EXPECT_EQ(t[10], (std::pair<std::string, std::string>("torn_length", "n:" + std::to_string(named.size()))));
    EXPECT_EQ(t[11], (std::pair<std::string, std::string>("torn_sha256", text_field(sha256_hex(named)))));
    // Entry 3 links to entry 2 and not to the torn bytes, which are tied into the chain only
    // through torn_sha256.
    EXPECT_EQ(t[12].second, text_field(sha256_hex(lines[1])));
    const std::string torn_entry = rest.substr(0, rest.find('\n'));
    EXPECT_EQ(entries[1][0].second, "n:4");
    // The entry that was asked for follows as number 4 and links to the one that names the torn
    // line.
    EXPECT_EQ(entries[1].back().second, text_field(sha256_hex(torn_entry)));
  }
}

// A real file-size limit, SIGXFSZ ignored as the program ignores it: the
// write fails part way or at once, and no part of a line stays behind.
TEST(JournalAppend, FileSizeLimitLeavesNoPartialLine) {
  ScratchDir dir;
  set_installation_rid(kRid);
  appended(2);
  const std::string whole = read_file("journal.log");
  for (const std::string& torn : {std::string(), std::string("{\"seq\":3")}) {
    // Bytes the file may still grow by. The padding alone is 600, so the new entry fits in none of
    // them, while 400 may be enough for the entry that names a torn line.
    for (const rlim_t room : {rlim_t{0}, rlim_t{40}, rlim_t{400}}) {
      SCOPED_TRACE((torn.empty() ? "whole journal, room " : "torn tail, room ") + std::to_string(room));
      const std::string before = whole + torn;
      write_file("journal.log", before);
      const int status = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Set in the child, because the limit holds for a whole process and the parent has to
        // rewrite the journal for the next round.
        const rlimit limit{before.size() + room, RLIM_INFINITY};
        // 100 differs from the 7 expected below, so a limit that could not be set is not mistaken
        // for a refused append.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
        JournalFields f;
        f.text("padding", std::string(600, 'p').c_str());
        ::_exit(result_number(journal_append("limited", ResultCode::kSuccess, f)));
      });
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 7);
      EXPECT_TRUE(read_file("journal.log") == before);
    }
  }
}

// Two processes appending at once interleave whole lines; seq and prev run
// on across both.
TEST(JournalAppend, TwoProcessesAppendingAtOnce) {
  ScratchDir dir;
  set_installation_rid(kRid);
  constexpr int kEach = 200;
  pid_t writers[2];
  // Both children are started before either is waited for; waiting inside this loop would run them
  // one after the other.
  for (int w = 0; w < 2; ++w) {
    std::fflush(nullptr);
    writers[w] = ::fork();
    if (writers[w] == 0) {
      ::alarm(120);
      for (int i = 0; i < kEach; ++i) {
        JournalFields f;
        f.number("writer", w);
        f.number("n", i);
        // One failed append ends the writer with 1, which the parent sees in its status, rather
        // than leaving a gap to be found later.
        if (journal_append("race", ResultCode::kSuccess, f) != ResultCode::kSuccess) ::_exit(1);
      }
      ::_exit(0);
    }
  }
  for (pid_t pid : writers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(chain_check(), "chain ok " + std::to_string(2 * kEach) + "\n");
  // Each writer's own entries in its order, none lost.
  int next[2] = {0, 0};
  for (const Fields& e : parsed_entries()) {
    ASSERT_EQ(e[9].first, "writer");
    // Own fields start at index 9, after the nine common ones; the cut drops the n: before the
    // number.
    const int w = std::stoi(e[9].second.substr(2));
    // Each writer's n must rise by one from 0, however the lines of the two are mixed.
    EXPECT_EQ(e[10].second, "n:" + std::to_string(next[w]++));
  }
  // Both must end at 200; the total of 400 alone would not show how many came from each.
  EXPECT_EQ(next[0], kEach);
  EXPECT_EQ(next[1], kEach);
}

TEST(JournalHead, LastWholeEntryAndTheLineForTheMinutes) {
  ScratchDir dir;
  set_installation_rid(kRid);
  long long seq = -1;
  Sha256Digest head{};
  // With no journal there is no head, and the call says so by returning false.
  EXPECT_FALSE(journal_head(seq, head));
  appended(3);
  const std::string third = journal_lines()[2];
  append_file("journal.log", "{\"seq\":4,\"time");  // torn: not the head
  ASSERT_TRUE(journal_head(seq, head));
  EXPECT_EQ(seq, 3);
  char line[kJournalHeadLineSize];
  journal_head_line(line, seq, head);
  // The digest is that of entry 3's line without its line feed, the same value that the next entry
  // would carry as prev.
  EXPECT_EQ(std::string(line), "sigilmaker: journal entry 3, head " + sha256_hex(third) + "\n");
}

}  // namespace
