// The start-up check: stores adopted by a new journal, records found past
// the last start without their entry (recovered by their intent, or
// foreign), a torn tail named, and an append in progress in another process
// seen whole, never half.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/installation.h"
#include "storage/journal.h"
#include "storage/journal_fixtures.h"
#include "support/file_faults.h"
#include "support/result_compare.h"
#include "support/scratch_process.h"
#include "support/scripted_terminal.h"

namespace {

using namespace journal_fixtures;

const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};

ResultCode start() {
  JournalFields configuration;
  configuration.text("module", "none");
  return journal_start(configuration);
}

std::string field(const Fields& entry, const std::string& name) {
  for (const auto& [n, v] : entry) {
    if (n == name) return v;
  }
  return "(absent)";
}

std::string store_of(int first, int count) {
  std::string s;
  for (int i = first; i < first + count; ++i) s += record_image(i);
  return s;
}

// digest_list is how Python writes back a list of record digests.
std::string digest_list(const std::string& store) {
  std::string list = "[";
  for (std::size_t at = 0; at < store.size(); at += 1024) {
    if (at != 0) list += ",";
    list += "\"" + sha256_hex(std::string_view(store).substr(at, 1024)) + "\"";
  }
  return list + "]";
}

// entry_for appends an entry naming the record at offset of store, as an
// append does after its record.
void entry_for(const char* store, off_t offset) {
  const std::string all = read_file(store);
  JournalFields f;
  journal_record_fields(f, store, offset, bytes_of_record(all.substr(static_cast<std::size_t>(offset), 1024)));
  ASSERT_EQ(journal_append("record_appended", ResultCode::kSuccess, f), ResultCode::kSuccess);
}

TEST(JournalStart, NewJournalAdoptsThousandRecordStore) {
  ScratchDir dir;
  set_installation_rid(kRid);
  const std::string cak = store_of(1, 1000);
  write_file("cak.bin", cak);
  ASSERT_EQ(start(), ResultCode::kSuccess);
  const std::vector<Fields> entries = parsed_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(field(entries[0], "event"), text_field("journal_opened"));
  EXPECT_EQ(field(entries[0], "stores"),
            "j:[{\"store\":\"cak.bin\",\"size\":1024000,\"records\":1000,\"record_sha256\":" + digest_list(cak) +
                "},{\"store\":\"certif.bin\",\"size\":0,\"records\":0,\"record_sha256\":[]},"
                "{\"store\":\"revoked.bin\",\"size\":0,\"records\":0,\"record_sha256\":[]}]");
  EXPECT_EQ(field(entries[1], "event"), text_field("start"));
  EXPECT_EQ(entries[1][9], (std::pair<std::string, std::string>("module", text_field("none"))));
  EXPECT_EQ(field(entries[1], "stores"),
            "j:[{\"store\":\"cak.bin\",\"size\":1024000},{\"store\":\"certif.bin\",\"size\":0},"
            "{\"store\":\"revoked.bin\",\"size\":0}]");
  EXPECT_EQ(chain_check(), "chain ok 2\n");
}

TEST(JournalStart, PastTheBoundOneDigestOverAllRecords) {
  ScratchDir dir;
  set_installation_rid(kRid);
  const std::string cak = store_of(1, kJournalListedRecords + 1);
  const std::string certif = store_of(9000, 3);
  write_file("cak.bin", cak);
  write_file("certif.bin", certif + "partial");
  ASSERT_EQ(start(), ResultCode::kSuccess);
  const std::vector<Fields> entries = parsed_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(field(entries[0], "stores"),
            "j:[{\"store\":\"cak.bin\",\"size\":" + std::to_string(cak.size()) +
                ",\"records\":4097,\"all_records_sha256\":\"" + sha256_hex(cak) +
                "\"},{\"store\":\"certif.bin\",\"size\":3079,\"records\":3,\"record_sha256\":" + digest_list(certif) +
                "},{\"store\":\"revoked.bin\",\"size\":0,\"records\":0,\"record_sha256\":[]}]");
}

// intent_for appends the intent an append writes before the record it will
// put at offset of store (given here, as it is not written yet): its seq.
long long intent_for(const char* store, off_t offset, const std::string& record) {
  JournalFields f;
  f.text("operation", "record_appended");
  journal_record_fields(f, store, offset, bytes_of_record(record));
  long long seq = 0;
  EXPECT_EQ(journal_append("intent", ResultCode::kSuccess, f, seq), ResultCode::kSuccess);
  return seq;
}

// At the next start, a record past the size the last start read that no
// entry names is recovered when an intent that no entry completed names
// exactly its offset and bytes (the append was killed between the record
// and its entry); any other is foreign, and an intent whose record never
// came is closed. Only that start looks: the next finds nothing more, but
// carries the foreign record on.
TEST(JournalStart, RecordsWithoutEntryRecoveredOrForeignOnce) {
  ScratchDir dir;
  set_installation_rid(kRid);
  ASSERT_EQ(start(), ResultCode::kSuccess);
  write_file("cak.bin", record_image(1));
  entry_for("cak.bin", 0);
  const long long recovered = intent_for("cak.bin", 1024, record_image(2));
  append_file("cak.bin", record_image(2));  // killed before its entry
  const long long closed = intent_for("certif.bin", 0, record_image(5));  // killed before its record
  append_file("certif.bin", record_image(3));  // behind the program's back: no intent
  append_file("certif.bin", record_image(4));
  entry_for("certif.bin", 1024);  // another instance's append, after it
  ASSERT_EQ(journal_exit(), ResultCode::kSuccess);
  const std::size_t before = journal_lines().size();

  ASSERT_EQ(start(), ResultCode::kSuccess);
  std::vector<Fields> entries = parsed_entries();
  ASSERT_EQ(entries.size(), before + 4);
  const Fields& cak = entries[before];
  EXPECT_EQ(field(cak, "event"), text_field("record_recovered"));
  EXPECT_EQ(field(cak, "intent"), "n:" + std::to_string(recovered));
  EXPECT_EQ(field(cak, "store"), text_field("cak.bin"));
  EXPECT_EQ(field(cak, "offset"), "n:1024");
  EXPECT_EQ(field(cak, "record_sha256"), text_field(sha256_hex(record_image(2))));
  const Fields& certif = entries[before + 1];
  EXPECT_EQ(field(certif, "event"), text_field("foreign_record"));
  EXPECT_EQ(field(certif, "store"), text_field("certif.bin"));
  EXPECT_EQ(field(certif, "offset"), "n:0");
  EXPECT_EQ(field(certif, "record_sha256"), text_field(sha256_hex(record_image(3))));
  EXPECT_EQ(field(certif, "serial"), text_field("03009E"));  // record_image(3)'s bytes 1 to 3
  EXPECT_EQ(field(entries[before + 2], "event"), text_field("intent_closed"));
  EXPECT_EQ(field(entries[before + 2], "intent"), "n:" + std::to_string(closed));
  const std::string foreign = "j:[{\"store\":\"certif.bin\",\"offset\":0,\"serial\":\"03009E\"}]";
  EXPECT_EQ(field(entries[before + 3], "stores"),
            "j:[{\"store\":\"cak.bin\",\"size\":2048},{\"store\":\"certif.bin\",\"size\":2048},"
            "{\"store\":\"revoked.bin\",\"size\":0}]");
  EXPECT_EQ(field(entries[before + 3], "foreign"), foreign);
  ASSERT_EQ(foreign_record_count(), 1);
  EXPECT_TRUE(record_is_foreign(StoreId::kCertificates, 0));
  EXPECT_FALSE(record_is_foreign(StoreId::kCertificates, 1024));

  ASSERT_EQ(start(), ResultCode::kSuccess);
  entries = parsed_entries();
  ASSERT_EQ(entries.size(), before + 5);
  EXPECT_EQ(field(entries.back(), "event"), text_field("start"));
  EXPECT_EQ(field(entries.back(), "foreign"), foreign);
  EXPECT_TRUE(record_is_foreign(StoreId::kCertificates, 0));
  EXPECT_EQ(chain_check(), "chain ok " + std::to_string(before + 5) + "\n");
}

// The check reads only past the size the last start named: records below it
// are the business of the verifier, not of every start.
TEST(JournalStart, LooksOnlyPastTheLastStart) {
  ScratchDir dir;
  set_installation_rid(kRid);
  write_file("cak.bin", store_of(1, 2));
  ASSERT_EQ(start(), ResultCode::kSuccess);
  // Behind the program's back, a record below the size that start named
  // is replaced: the start-up check does not look there.
  write_file("cak.bin", record_image(7) + record_image(2));
  ASSERT_EQ(start(), ResultCode::kSuccess);
  EXPECT_EQ(journal_lines().size(), 3u);
}

TEST(JournalStart, TornTailNamedBeforeTheStart) {
  ScratchDir dir;
  set_installation_rid(kRid);
  ASSERT_EQ(start(), ResultCode::kSuccess);
  append_file("journal.log", "{\"seq\":3,\"time\":\"20");
  ASSERT_EQ(start(), ResultCode::kSuccess);
  const std::vector<std::string> lines = journal_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "{\"seq\":3,\"time\":\"20");
  const std::string rest = lines[3] + "\n" + lines[4] + "\n";
  const std::vector<Fields> entries = parsed_entries(&rest);
  EXPECT_EQ(field(entries[0], "event"), text_field("journal_torn_line"));
  EXPECT_EQ(field(entries[0], "seq"), "n:3");
  EXPECT_EQ(field(entries[1], "event"), text_field("start"));
  EXPECT_EQ(field(entries[1], "seq"), "n:4");
}

// Each failed open, write and sync of a start: 7, and the journal as it was.
TEST(JournalStart, EachFailedOperationLeavesTheJournalAsItWas) {
  ScratchDir dir;
  set_installation_rid(kRid);
  write_file("cak.bin", store_of(1, 3));
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "adopting" : "finding records");
    if (!fresh) {
      ASSERT_EQ(start(), ResultCode::kSuccess);
      append_file("cak.bin", record_image(10));
      append_file("journal.log", "torn");
    }
    const std::string before = read_file("journal.log");
    FileFaults faults;
    ASSERT_EQ(start(), ResultCode::kSuccess);
    const int ops = faults.operations();
    for (int n = 1; n <= ops; ++n) {
      SCOPED_TRACE("failing operation " + std::to_string(n));
      if (fresh) {
        std::remove("journal.log");
      } else {
        write_file("journal.log", before);
      }
      faults.fail_nth(n);
      EXPECT_EQ(start(), ResultCode::kWriteFailed);
      EXPECT_TRUE(read_file("journal.log") == before);
    }
    faults.fail_nth(0);
    if (!fresh) write_file("journal.log", before);
  }
}

// Another process in the middle of an append holds the store's exclusive
// lock from its record to its entry: the start waits for it, and then sees
// the record with its entry, never the record alone.
TEST(JournalStart, WaitsForAnAppendInProgress) {
  ScratchDir dir;
  set_installation_rid(kRid);
  ASSERT_EQ(start(), ResultCode::kSuccess);
  const int fd = ::open("cak.bin", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const std::string record = record_image(5);
  ASSERT_EQ(::write(fd, record.data(), record.size()), 1024);

  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // The inherited descriptor shares the parent's lock: let it go, or the
    // child would wait for a lock it holds itself.
    ::close(fd);
    ::alarm(60);
    ::_exit(result_number(start()));
  }
  bool waited = false;
  for (int i = 0; i < 1000 && !waited; ++i) {
    waited = waiting_for_lock(child);
    if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waited) << "the start did not wait for the store's lock";
  entry_for("cak.bin", 0);
  ::close(fd);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<Fields> entries = parsed_entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(field(entries[2], "event"), text_field("record_appended"));
  EXPECT_EQ(field(entries[3], "event"), text_field("start"));
}

}  // namespace
