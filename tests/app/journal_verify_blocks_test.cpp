// The verifier over a journal and a store several times the size of its
// read blocks: lines and records are digested two at a time, so a fault is
// put on every line in turn, and on records at either place of a pair and
// at a window's end, and each must be named with its own line or offset.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "app/journal_verify.h"
#include "base/installation.h"
#include "storage/journal.h"
#include "storage/journal_fixtures.h"
#include "support/scripted_terminal.h"

namespace {

using namespace journal_fixtures;

const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};
// Odd: the last record is digested alone.
constexpr int kRecords = 403;
// The opening and start entries come first; record i is named by line i + 3.
constexpr int kFirstRecordLine = 3;

class StringStream : public OutStream {
 public:
  void write(const char* data, std::size_t n) override { text.append(data, n); }
  std::string text;
};

struct Verdict {
  int status;
  std::string out;
  std::string err;
};

Verdict verify() {
  StringStream out, err;
  const int status = verify_journal(out, err, nullptr);
  return {status, out.text, err.text};
}

std::string join(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// The story: a start, then 403 certificates in certif.bin, each entry with
// a note of its own length, so that the ends of the verifier's 64 KiB
// blocks fall anywhere in a line and after either line of a pair.
class LongJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid(kRid);
    JournalFields configuration;
    configuration.text("pkcs11_module", "none");
    ASSERT_EQ(journal_start(configuration), ResultCode::kSuccess);
    lines_ = journal_lines();
    ASSERT_EQ(lines_.size(), 2u);
    std::string certif;
    for (int i = 0; i < kRecords; ++i) {
      const std::string image = record_image(1000 + i);
      JournalFields f;
      const std::string note(static_cast<std::size_t>(i * 37 % 300), 'x');
      f.text("note", note.data(), note.size());
      journal_record_fields(f, "certif.bin", static_cast<off_t>(i) * 1024, bytes_of_record(image));
      JournalCommon common;
      common.seq = static_cast<long long>(lines_.size()) + 1;
      common.time = std::time(nullptr);
      common.event = kRecordFoundEvent;
      common.prev = sha256(reinterpret_cast<const std::uint8_t*>(lines_.back().data()), lines_.back().size());
      static char line[kJournalLineMax];
      const std::size_t n = format_journal_entry(line, sizeof line, common, f);
      ASSERT_GT(n, 0u);
      lines_.emplace_back(line, n);
      certif += image;
    }
    write_file("certif.bin", certif);
    write_file("journal.log", join(lines_));
    ASSERT_GT(read_file("journal.log").size(), 3u * 64 * 1024);
  }
  long long offset_of(std::size_t line) const {
    long long at = 0;
    for (std::size_t i = 0; i + 1 < line; ++i) at += static_cast<long long>(lines_[i].size()) + 1;
    return at;
  }
  ScratchDir dir_;
  std::vector<std::string> lines_;
};

TEST_F(LongJournal, PassesWithItsHeadAndCounts) {
  const Verdict v = verify();
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, "journal.log: 405 entries, head " + sha256_hex(lines_.back()) +
                       "\ncak.bin: 0 records, certif.bin: 403 records, revoked.bin: 0 records\n");
}

// Records 200 and 201 are digested together, the second kept for its own
// entry; 255 is the last of its window of 64, 256 first of the next; 402
// the last, alone.
TEST_F(LongJournal, ChangedRecordNamedAtEitherPlaceOfAPair) {
  const std::string certif = read_file("certif.bin");
  for (int record : {0, 1, 200, 201, 255, 256, 401, 402}) {
    SCOPED_TRACE(record);
    std::string changed = certif;
    changed[static_cast<std::size_t>(record) * 1024 + 500] ^= 0x01;
    write_file("certif.bin", changed);
    const Verdict v = verify();
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.err, "sigilmaker: certif.bin offset " + std::to_string(record * 1024) +
                         ": record differs from the one journal.log line " +
                         std::to_string(record + kFirstRecordLine) + " names\n");
  }
}

// Every line in turn, first as an entry changed by one byte (the chain
// breaks at the line after it), then as a line of the same length that is
// no entry at all (named with its offset, and its record with no entry).
TEST_F(LongJournal, EveryLineChangedIsNamed) {
  for (std::size_t n = kFirstRecordLine; n < lines_.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<std::string> lines = lines_;
    const std::size_t rid = lines[n - 1].find("A000000999");
    ASSERT_NE(rid, std::string::npos);
    lines[n - 1][rid] = 'B';
    write_file("journal.log", join(lines));
    Verdict v = verify();
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.err, "sigilmaker: journal.log line " + std::to_string(n + 1) + ": prev is not the SHA-256 of the entry before\n");

    lines[n - 1] = std::string(lines[n - 1].size(), '#');
    write_file("journal.log", join(lines));
    v = verify();
    EXPECT_EQ(v.status, 1);
    const std::string next = std::to_string(n + 1);
    EXPECT_EQ(v.err, "sigilmaker: journal.log line " + std::to_string(n) + ": not an entry (offset " +
                         std::to_string(offset_of(n)) + "), and the entry after it does not name it as torn\n" +
                         "sigilmaker: journal.log line " + next + ": seq " + next + " where " + std::to_string(n) + " was due\n" +
                         "sigilmaker: journal.log line " + next + ": prev is not the SHA-256 of the entry before\n" +
                         "sigilmaker: certif.bin offset " + std::to_string((n - kFirstRecordLine) * 1024) +
                         ": record accounted for by no entry\n");
  }
}

}  // namespace
