// The journal's verifier against real journals and stores: a clean story
// passes with its head and counts; every kind of tampering with the journal
// or the stores is named, with its line or its store and offset; kills at
// every step of an append with its entry leave something the next start
// turns into a journal that passes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/journal_verify.h"
#include "app/commands.h"
#include "base/installation.h"
#include "storage/journal.h"
#include "storage/journal_fixtures.h"
#include "support/file_faults.h"
#include "support/result_compare.h"
#include "support/scripted_terminal.h"

namespace {

using namespace journal_fixtures;

const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};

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

Verdict verify(const char* head = nullptr) {
  StringStream out, err;
  const int status = verify_journal(out, err, head);
  return {status, out.text, err.text};
}

ResultCode start() {
  JournalFields configuration;
  configuration.text("pkcs11_module", "none");
  return journal_start(configuration);
}

// append_with_entry appends a record as the program does: under the store's
// exclusive lock, the record synced, then its entry with every field its
// event carries; point() is called between the steps (a test kills the
// process there). With write_ahead, an intent is made durable first and
// the entry names it, as the program writes them now; without, the journal
// is one an earlier version wrote.
void append_with_entry(const char* store, const std::string& image, const char* event, void (*point)() = [] {},
                       bool write_ahead = false) {
  const int fd = ::open(store, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const off_t offset = ::lseek(fd, 0, SEEK_END);
  point();
  long long intent = 0;
  if (write_ahead) {
    JournalFields f;
    f.text("operation", event);
    journal_record_fields(f, store, offset, bytes_of_record(image));
    EXPECT_EQ(journal_append(kIntentEvent, ResultCode::kSuccess, f, intent), ResultCode::kSuccess);
    point();
  }
  ASSERT_EQ(::write(fd, image.data(), image.size()), 1024);
  point();
  ASSERT_EQ(::fsync(fd), 0);
  point();
  JournalFields f;
  catalogue_fields(event, f);
  journal_record_fields(f, store, offset, bytes_of_record(image));
  if (write_ahead) f.number("intent", intent);
  EXPECT_EQ(journal_append(event, ResultCode::kSuccess, f), ResultCode::kSuccess);
  point();
  ::close(fd);
}

// forged_line builds an entry as the program would, with the given seq and
// time, chained to the line before, and the fields given.
std::string forged_line(long long seq, std::time_t time, const std::string& prev_line, const JournalFields& f,
                        const char* event = kRecordFoundEvent, ResultCode result = ResultCode::kSuccess) {
  JournalCommon common;
  common.seq = seq;
  common.time = time;
  common.event = event;
  common.result = result;
  const Sha256Digest prev =
      sha256(reinterpret_cast<const std::uint8_t*>(prev_line.data()), prev_line.size());
  common.prev = prev;
  static char line[kJournalLineMax];
  return std::string(line, format_journal_entry(line, sizeof line, common, f));
}

std::string join(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// The story: 1 journal_opened, 2 start, 3-4 CA keys (cak.bin 0, 1024),
// 5-7 certificates (certif.bin 0, 1024, 2048), 8 a listing, 9 exit.
class JournalVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid(kRid);
    ASSERT_EQ(start(), ResultCode::kSuccess);
    append_with_entry("cak.bin", record_image(1), kCreateCaKeyEvent);
    append_with_entry("cak.bin", record_image(2), kCreateCaKeyEvent);
    for (int i = 0; i < 3; ++i) append_with_entry("certif.bin", record_image(10 + i), kSignCertificateEvent);
    JournalFields listing;
    listing.number("count", 3);
    ASSERT_EQ(journal_append(kListCertificatesEvent, ResultCode::kSuccess, listing), ResultCode::kSuccess);
    ASSERT_EQ(journal_exit(), ResultCode::kSuccess);
    lines_ = journal_lines();
    ASSERT_EQ(lines_.size(), 9u);
  }
  std::string head_of(std::size_t line) const { return sha256_hex(lines_[line - 1]); }
  std::string offset_of(std::size_t line) const {
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < line; ++i) at += lines_[i].size() + 1;
    return std::to_string(at);
  }
  ScratchDir dir_;
  std::vector<std::string> lines_;
};

TEST_F(JournalVerify, TheStoryPassesWithItsHeadAndCounts) {
  const Verdict v = verify();
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "journal.log: 9 entries, head " + head_of(9) +
                       "\ncak.bin: 2 records, certif.bin: 3 records, revoked.bin: 0 records\n");
  EXPECT_EQ(v.err, "");
  // The chain passes through every head written down on the way.
  for (std::size_t line : {1u, 5u, 9u}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(verify(head_of(line).c_str()).status, 0);
  }
  // Upper case as well: a head copied by hand.
  std::string upper = head_of(9);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(verify(upper.c_str()).status, 0);
}

TEST_F(JournalVerify, HeadMustBeSixtyFourHexDigits) {
  for (const char* bad : {"", "00", "zz", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg"}) {
    SCOPED_TRACE(bad);
    const Verdict v = verify(bad);
    EXPECT_EQ(v.status, 2);
    EXPECT_EQ(v.err, "sigilmaker: --head needs the 64 hexadecimal digits of a journal head\n");
  }
}

struct Tampering {
  const char* name;
  // change edits the journal's lines and the stores in the working directory.
  void (*change)(std::vector<std::string>& lines);
  // The faults, one a line, as the verifier names them; $N stands for the
  // offset of line N of the untouched journal.
  const char* faults;
};

void change_byte(std::string& s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

void write_store(const char* store, const std::string& bytes) { write_file(store, bytes); }

const Tampering kTamperings[] = {
    {"one byte of an old line",
     [](std::vector<std::string>& l) { change_byte(l[2], "A000000999", "A000000998"); },
     "sigilmaker: journal.log line 4: prev is not the SHA-256 of the entry before\n"},
    {"one byte that breaks an old line's JSON",
     [](std::vector<std::string>& l) { change_byte(l[5], "{\"seq\"", "[\"seq\""); },
     "sigilmaker: journal.log line 6: not an entry (offset $6), and the entry after it does not name it as torn\n"
     "sigilmaker: journal.log line 7: seq 7 where 6 was due\n"
     "sigilmaker: journal.log line 7: prev is not the SHA-256 of the entry before\n"
     "sigilmaker: certif.bin offset 1024: record accounted for by no entry\n"},
    {"a line removed", [](std::vector<std::string>& l) { l.erase(l.begin() + 5); },
     "sigilmaker: journal.log line 6: seq 7 where 6 was due\n"
     "sigilmaker: journal.log line 6: prev is not the SHA-256 of the entry before\n"
     "sigilmaker: certif.bin offset 1024: record accounted for by no entry\n"},
    {"two lines swapped", [](std::vector<std::string>& l) { std::swap(l[4], l[5]); },
     "sigilmaker: journal.log line 5: seq 6 where 5 was due\n"
     "sigilmaker: journal.log line 5: prev is not the SHA-256 of the entry before\n"
     "sigilmaker: journal.log line 6: seq 5 where 7 was due\n"
     "sigilmaker: journal.log line 6: prev is not the SHA-256 of the entry before\n"
     "sigilmaker: journal.log line 7: seq 7 where 6 was due\n"
     "sigilmaker: journal.log line 7: prev is not the SHA-256 of the entry before\n"},
    {"a line appended by hand, chained, naming a record already named",
     [](std::vector<std::string>& l) {
       JournalFields f;
       journal_record_fields(f, "certif.bin", 2048, bytes_of_record(record_image(12)));
       l.push_back(forged_line(10, std::time(nullptr), l.back(), f));
     },
     "sigilmaker: certif.bin offset 2048: record named again by journal.log line 10\n"},
    {"a line appended by hand, chained, naming a record wrongly",
     [](std::vector<std::string>& l) {
       JournalFields f;
       journal_record_fields(f, "certif.bin", 2048, bytes_of_record(record_image(99)));
       l.push_back(forged_line(10, std::time(nullptr), l.back(), f));
     },
     "sigilmaker: certif.bin offset 2048: record differs from the one journal.log line 10 names\n"
     "sigilmaker: certif.bin offset 2048: record named again by journal.log line 10\n"},
    {"a line appended by hand, chained, naming a record that is not there",
     [](std::vector<std::string>& l) {
       JournalFields f;
       journal_record_fields(f, "certif.bin", 3072, bytes_of_record(record_image(13)));
       l.push_back(forged_line(10, std::time(nullptr), l.back(), f));
     },
     "sigilmaker: journal.log line 10: names certif.bin offset 3072, where certif.bin holds no record\n"},
    {"a line appended by hand naming a record by halves",
     [](std::vector<std::string>& l) {
       JournalFields f;
       f.text("store", "cak.bin");
       f.number("offset", 0);
       l.push_back(forged_line(10, std::time(nullptr), l.back(), f));
     },
     "sigilmaker: journal.log line 10: names a record without one store, offset and record_sha256\n"},
    {"a line appended by hand repeating a common name",
     [](std::vector<std::string>& l) {
       JournalFields f;
       f.number("seq", 3);
       l.push_back(forged_line(10, std::time(nullptr), l.back(), f, kJournalExitEvent));
     },
     "sigilmaker: journal.log line 10: a common field's name appears again among the entry's own\n"},
    {"a record added to cak.bin by hand",
     [](std::vector<std::string>&) { append_file("cak.bin", record_image(3)); },
     "sigilmaker: cak.bin offset 2048: record accounted for by no entry\n"},
    {"a record replaced",
     [](std::vector<std::string>&) {
       std::string certif = read_file("certif.bin");
       certif[1024 + 500] ^= 1;
       write_store("certif.bin", certif);
     },
     "sigilmaker: certif.bin offset 1024: record differs from the one journal.log line 6 names\n"},
    {"two records reordered",
     [](std::vector<std::string>&) {
       const std::string cak = read_file("cak.bin");
       write_store("cak.bin", cak.substr(1024) + cak.substr(0, 1024));
     },
     "sigilmaker: cak.bin offset 0: record differs from the one journal.log line 3 names\n"
     "sigilmaker: cak.bin offset 1024: record differs from the one journal.log line 4 names\n"},
    {"a record removed",
     [](std::vector<std::string>&) { write_store("certif.bin", read_file("certif.bin").substr(0, 2048)); },
     "sigilmaker: journal.log line 7: names certif.bin offset 2048, where certif.bin holds no record\n"},
    {"a store cut inside a record",
     [](std::vector<std::string>&) { write_store("certif.bin", read_file("certif.bin").substr(0, 3000)); },
     "sigilmaker: certif.bin: ends inside a record (952 bytes after the last whole one)\n"
     "sigilmaker: journal.log line 7: names certif.bin offset 2048, where certif.bin holds no record\n"},
};

TEST_F(JournalVerify, EveryTamperingIsNamed) {
  const std::string cak = read_file("cak.bin");
  const std::string certif = read_file("certif.bin");
  for (const Tampering& t : kTamperings) {
    SCOPED_TRACE(t.name);
    write_file("cak.bin", cak);
    write_file("certif.bin", certif);
    std::vector<std::string> lines = lines_;
    t.change(lines);
    write_file("journal.log", join(lines));
    std::string want = t.faults;
    for (std::size_t n = 1; n <= lines_.size(); ++n) {
      const std::string mark = "$" + std::to_string(n);
      for (std::size_t at; (at = want.find(mark)) != std::string::npos;) want.replace(at, mark.size(), offset_of(n));
    }
    const Verdict v = verify();
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.err, want);
  }
}

// An entry of an event the program writes, appended by hand and chained:
// its fields held to the event's row of the catalogue.
struct FieldCase {
  const char* name;
  const char* event;
  ResultCode result;
  void (*fields)(JournalFields& f);
  const char* faults;  // one a line, empty when the entry passes
};

const FieldCase kFieldCases[] = {
    {"an event the program never writes", "certificate_signed", ResultCode::kSuccess, [](JournalFields&) {},
     "sigilmaker: journal.log line 10: unknown event \"certificate_signed\"\n"},
    {"a field always carried, missing", kPassphraseRejectedEvent, ResultCode::kSuccess,
     [](JournalFields& f) { catalogue_fields(kPassphraseRejectedEvent, f, "custodian"); },
     "sigilmaker: journal.log line 10: passphrase_rejected entry without custodian\n"},
    {"a count missing", kListCertificatesEvent, ResultCode::kCancelled, [](JournalFields&) {},
     "sigilmaker: journal.log line 10: list_certificates entry without count\n"},
    {"a number written as text", kPassphraseRejectedEvent, ResultCode::kSuccess,
     [](JournalFields& f) {
       catalogue_fields(kPassphraseRejectedEvent, f, "custodian");
       f.text("custodian", "1");
     },
     "sigilmaker: journal.log line 10: passphrase_rejected entry's custodian is not an integer\n"},
    {"an index in lower case", kPinRejectedEvent, ResultCode::kSuccess,
     [](JournalFields& f) { f.text("index", "9a"); },
     "sigilmaker: journal.log line 10: pin_rejected entry's index is not upper-case hexadecimal of 1 byte\n"},
    {"an index of two bytes", kPinRejectedEvent, ResultCode::kSuccess,
     [](JournalFields& f) { f.text("index", "9A01"); },
     "sigilmaker: journal.log line 10: pin_rejected entry's index is not upper-case hexadecimal of 1 byte\n"},
    {"a text written as a number", kJournalStartEvent, ResultCode::kSuccess,
     [](JournalFields& f) {
       catalogue_fields(kJournalStartEvent, f, "pkcs11_module");
       f.number("pkcs11_module", 0);
     },
     "sigilmaker: journal.log line 10: start entry's pkcs11_module is not a text\n"},
    {"a list written as text", kExportRevocationListEvent, ResultCode::kSuccess,
     [](JournalFields& f) {
       f.number("count", 1);
       f.text("files", "crl.txt");
     },
     "sigilmaker: journal.log line 10: export_revocation_list entry's files is not a list\n"},
    {"a signing's success without its serial", kSignCertificateEvent, ResultCode::kSuccess,
     [](JournalFields& f) {
       catalogue_fields(kSignCertificateEvent, f, "serial");
       journal_record_fields(f, "certif.bin", 2048, bytes_of_record(record_image(12)));
     },
     "sigilmaker: journal.log line 10: sign_certificate entry without serial\n"
     "sigilmaker: certif.bin offset 2048: record named again by journal.log line 10\n"},
    {"a signing's success naming no record", kSignCertificateEvent, ResultCode::kSuccess,
     [](JournalFields& f) { catalogue_fields(kSignCertificateEvent, f); },
     "sigilmaker: journal.log line 10: sign_certificate entry without store\n"
     "sigilmaker: journal.log line 10: sign_certificate entry without offset\n"
     "sigilmaker: journal.log line 10: sign_certificate entry without record_sha256\n"},
    {"a signing's failure, with what it learnt", kSignCertificateEvent, ResultCode::kSerialInUse,
     [](JournalFields& f) { f.text("file", "bank.txt"); }, ""},
    {"a field it may carry, of the wrong kind", kSignCertificateEvent, ResultCode::kSerialInUse,
     [](JournalFields& f) { f.text("file_sha256", "abc"); },
     "sigilmaker: journal.log line 10: sign_certificate entry's file_sha256 is not a SHA-256 digest\n"},
    {"a refusal without its reason", kIssuerKeyRefusedEvent, ResultCode::kInputFileInvalid, [](JournalFields&) {},
     "sigilmaker: journal.log line 10: issuer_key_refused entry without reason\n"},
};

TEST_F(JournalVerify, EveryEntryHeldToItsEventsFields) {
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = lines_;
    JournalFields f;
    c.fields(f);
    lines.push_back(forged_line(10, std::time(nullptr), lines.back(), f, c.event, c.result));
    write_file("journal.log", join(lines));
    const Verdict v = verify();
    EXPECT_EQ(v.status, c.faults[0] == '\0' ? 0 : 1);
    EXPECT_EQ(v.err, c.faults);
  }
}

// Whoever can write the journal can rewrite it whole after a forged line,
// chain and all; only a head written down earlier shows it.
TEST_F(JournalVerify, RewrittenChainCaughtByAHeadWrittenDown) {
  std::vector<std::string> forged(lines_.begin(), lines_.begin() + 7);
  JournalFields f;
  catalogue_fields(kVerifyCaKeyEvent, f);
  forged.push_back(forged_line(8, std::time(nullptr), forged.back(), f, kVerifyCaKeyEvent));
  for (std::size_t i = 7; i < lines_.size(); ++i) {
    // Line i + 1 again, renumbered and chained to the forged one.
    std::string line = lines_[i];
    const std::size_t prev = line.rfind("\"prev\":\"");
    line.replace(prev + 8, 64, sha256_hex(forged.back()));
    change_byte(line, "{\"seq\":" + std::to_string(i + 1), "{\"seq\":" + std::to_string(i + 2));
    forged.push_back(line);
  }
  write_file("journal.log", join(forged));
  EXPECT_EQ(verify().status, 0);
  const Verdict v = verify(head_of(9).c_str());
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "sigilmaker: journal.log: no line has the head given\n");
  // A head from before the forged line still lies on the chain.
  EXPECT_EQ(verify(head_of(7).c_str()).status, 0);
}

TEST_F(JournalVerify, TornLineAcceptedOnlyOnceTheNextEntryNamesIt) {
  append_file("journal.log", "{\"seq\":10,\"time\":\"2026");
  const Verdict torn = verify();
  EXPECT_EQ(torn.status, 1);
  EXPECT_EQ(torn.err, "sigilmaker: journal.log line 10: torn bytes at offset " + std::to_string(read_file("journal.log").size() - 22) +
                          " (22 bytes) at the end, not yet named by an entry\n");
  ASSERT_EQ(start(), ResultCode::kSuccess);
  const Verdict named = verify();
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out.substr(0, 24), "journal.log: 11 entries,");

  // A torn-line entry that names other bytes than those before it.
  std::vector<std::string> lines = journal_lines();
  change_byte(lines[10], "\"torn_length\":22", "\"torn_length\":21");
  write_file("journal.log", join(lines));
  const Verdict wrong = verify();
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err.substr(0, 52), "sigilmaker: journal.log line 11: names torn bytes at");
}

TEST_F(JournalVerify, TimeRunningBackIsAWarningOnly) {
  JournalFields f;
  lines_.push_back(forged_line(10, std::time(nullptr) - 3600, lines_.back(), f, "exit"));
  write_file("journal.log", join(lines_));
  const Verdict v = verify();
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.err.rfind("sigilmaker: warning: journal.log line 10: time runs back 3", 0), 0u) << v.err;
  EXPECT_EQ(v.err.substr(v.err.size() - 9), " seconds\n");
}

TEST_F(JournalVerify, FirstTenFaultsThenTheirCount) {
  for (int i = 0; i < 13; ++i) append_file("cak.bin", record_image(100 + i));
  const Verdict v = verify();
  EXPECT_EQ(v.status, 1);
  std::string want;
  for (int i = 0; i < 10; ++i) want += "sigilmaker: cak.bin offset " + std::to_string((2 + i) * 1024) + ": record accounted for by no entry\n";
  EXPECT_EQ(v.err, want + "sigilmaker: ... and 3 more faults\n");
}

// A record appended by hand, without an intent naming it, is no append of
// the program's: the next start names it as foreign, and the verifier fails
// on it from then on, whatever starts come after.
TEST_F(JournalVerify, RecordAddedByHandIsForeignForEver) {
  append_file("certif.bin", record_image(13));
  EXPECT_EQ(verify().status, 1);
  for (int start_count = 0; start_count < 2; ++start_count) {
    ASSERT_EQ(start(), ResultCode::kSuccess);
    const Verdict v = verify();
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.err,
              "sigilmaker: certif.bin offset 3072: foreign record, written by no process of this program (journal.log "
              "line 10)\n");
    EXPECT_EQ(v.out.substr(v.out.find('\n') + 1), "cak.bin: 2 records, certif.bin: 4 records, revoked.bin: 0 records\n");
  }
}

// An entry that names an intent must complete one still open: naming one
// that was never written is a fault.
TEST_F(JournalVerify, EntriesHeldToTheirIntents) {
  append_with_entry("certif.bin", record_image(13), kSignCertificateEvent, [] {}, true);
  const Verdict sound = verify();
  EXPECT_EQ(sound.status, 0) << sound.err;
  std::vector<std::string> lines = journal_lines();
  ASSERT_EQ(lines.size(), 11u);
  change_byte(lines[10], "\"intent\":10", "\"intent\":3");
  write_file("journal.log", join(lines));
  const Verdict v = verify();
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "sigilmaker: journal.log line 11: names intent 3, which is no open intent\n");
}

// An append whose entry failed takes its record back and writes its
// failure's entry once the store's lock is gone: a start in between closes
// the intent, and the failure's entry, claiming no record, still names it.
TEST_F(JournalVerify, ARecordTakenBackNamesAnIntentAStartClosed) {
  JournalFields intent;
  intent.text("operation", kSignCertificateEvent);
  journal_record_fields(intent, "certif.bin", 3072, bytes_of_record(record_image(13)));
  long long seq = 0;
  ASSERT_EQ(journal_append(kIntentEvent, ResultCode::kSuccess, intent, seq), ResultCode::kSuccess);
  ASSERT_EQ(start(), ResultCode::kSuccess);
  EXPECT_NE(journal_lines().back().find("\"event\":\"start\""), std::string::npos);
  JournalFields failed;
  failed.number("intent", seq);
  failed.text("taken_back", "certif.bin");
  ASSERT_EQ(journal_append(kSignCertificateEvent, ResultCode::kWriteFailed, failed), ResultCode::kSuccess);
  const Verdict v = verify();
  EXPECT_EQ(v.status, 0) << v.err;
  // Naming it a second time is a fault.
  ASSERT_EQ(journal_append(kSignCertificateEvent, ResultCode::kWriteFailed, failed), ResultCode::kSuccess);
  EXPECT_EQ(verify().err, "sigilmaker: journal.log line 14: names intent 10, which is no open intent\n");
}

TEST(JournalVerifyAdoption, AdoptedStoresAreAccountedFor) {
  ScratchDir dir;
  set_installation_rid(kRid);
  for (const int records : {1000, kJournalListedRecords + 3}) {
    SCOPED_TRACE(records);
    std::remove("journal.log");
    std::string cak;
    for (int i = 0; i < records; ++i) cak += record_image(i);
    write_file("cak.bin", cak);
    write_file("certif.bin", record_image(50000));
    ASSERT_EQ(start(), ResultCode::kSuccess);
    const Verdict v = verify();
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.out.substr(v.out.find('\n') + 1),
              "cak.bin: " + std::to_string(records) + " records, certif.bin: 1 record, revoked.bin: 0 records\n");
    cak[500 * 1024 + 7] ^= 1;
    write_file("cak.bin", cak);
    const Verdict changed = verify();
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.err,
              records == 1000
                  ? "sigilmaker: cak.bin offset 512000: record differs from the one the opening entry (journal.log line 1) lists\n"
                  : "sigilmaker: cak.bin: the first " + std::to_string(records) +
                        " records differ from those the opening entry (journal.log line 1) digests\n");
  }
}

// Kills at every step of an append with its intent and its entry, and at
// every open, write and sync of the journal within it: whatever is left, the
// next start leaves a journal that accounts for every record (recovering a
// record that its intent names, closing an intent without its record).
int g_kill_at = 0;
int g_points = 0;
void kill_point() {
  if (++g_points == g_kill_at) ::raise(SIGKILL);
}

TEST(JournalVerifyKills, EveryStepOfAnAppendWithItsEntry) {
  ScratchDir dir;
  set_installation_rid(kRid);
  ASSERT_EQ(start(), ResultCode::kSuccess);
  append_with_entry("certif.bin", record_image(1), kSignCertificateEvent);
  int killed = 0;
  for (int at = 1;; ++at) {
    SCOPED_TRACE("killed at point " + std::to_string(at));
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(60);
      g_kill_at = at;
      g_points = 0;
      FileFaults faults;
      faults.on_each([](FileOp) {
        kill_point();
        return false;
      });
      append_with_entry("certif.bin", record_image(100 + at), kSignCertificateEvent, kill_point, true);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(start(), ResultCode::kSuccess);
    const Verdict v = verify();
    EXPECT_EQ(v.status, 0) << v.err;
    if (WIFEXITED(status)) break;  // past the last point
    ++killed;
  }
  // Before the intent, at the journal's open, write and sync for it, after
  // it, after the record's write and its sync, at the journal's open, write
  // and sync for the entry, and after the entry.
  EXPECT_EQ(killed, 11);
}

// --verify-journal as main runs it: the line read against the program's
// table, then the verifier on the streams.
TEST(JournalVerifyMain, UsageErrorsGiveTwo) {
  ScratchDir dir;
  const auto run = [](std::vector<const char*> args) {
    args.insert(args.begin(), {"sigilmaker", "--verify-journal"});
    CommandLine line;
    const ParsedCommandLine parsed =
        parse_command_line(command_table(), static_cast<int>(args.size()), args.data(), line);
    StringStream out, err;
    return run_command({out, err, nullptr}, parsed, line);
  };
  const std::vector<std::vector<const char*>> cases = {
      {"--bogus"},
      {"--head"},
      {"--head", "00"},
      {"--head=00", "--head=11"},
  };
  for (const auto& args : cases) EXPECT_EQ(run(args), 2) << args.back();
  // No journal at all is a fault, not a usage error.
  EXPECT_EQ(run({}), 1);
}

}  // namespace
