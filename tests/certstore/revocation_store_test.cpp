// The revocation store and list under injected failures and unreadable
// stores: every file operation of an append or a list export fails in turn
// and leaves revoked.bin as it was and no list behind; a store this user
// may not read, or a FIFO, is refused as damaged without hanging.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/installation.h"
#include "certstore/revocation_list.h"
#include "certstore/revocation_store.h"
#include "storage/record_seal.h"
#include "support/file_faults.h"
#include "support/result_compare.h"
#include "support/scripted_terminal.h"
#include "support/store_checks.h"

namespace {

RevocationRecord revocation(std::uint8_t serial) {
  RevocationRecord r;
  r.bytes[3] = serial;  // serial number at 1..3
  r.bytes[9] = 0x92;    // CA key index
  std::memcpy(&r.bytes[10], "20250101", 8);
  r.bytes[18] = 1;
  return r;
}

std::string image(RevocationRecord r) {
  r.bytes[0] = 1;
  seal_record(r.bytes.data());
  return std::string(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
}

class RevocationFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
    store_ = image(revocation(1)) + image(revocation(2));
  }
  void restore() {
    std::filesystem::remove("list.txt");
    write_file("revoked.bin", store_);
  }
  ScratchDir dir_;
  std::string store_;
};

TEST_F(RevocationFaults, EveryFailingOperationOfAnAppendLeavesTheStore) {
  restore();
  FileFaults faults;
  RevocationRecord third = revocation(3);
  ASSERT_EQ(append_revocation(third), 0);
  const int ops = faults.operations();
  ASSERT_GE(ops, 3);  // open, write, sync at least
  for (int n = 1; n <= ops; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n) + " of " + std::to_string(ops));
    restore();
    faults.fail_nth(n);
    RevocationRecord record = revocation(3);
    EXPECT_EQ(append_revocation(record), 7);
    EXPECT_EQ(read_file("revoked.bin"), store_);
  }
}

TEST_F(RevocationFaults, EveryFailingOperationOfAListExportLeavesNoFile) {
  restore();
  FileFaults faults;
  ASSERT_EQ(export_revocation_list_to("list.txt"), 0);
  const int ops = faults.operations();
  ASSERT_GE(ops, 2);
  for (int n = 1; n <= ops; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n) + " of " + std::to_string(ops));
    restore();
    faults.fail_nth(n);
    EXPECT_EQ(export_revocation_list_to("list.txt"), 7);
    EXPECT_FALSE(file_present("list.txt"));
    EXPECT_EQ(read_file("revoked.bin"), store_);
  }
}

TEST_F(RevocationFaults, AppendRefusesWhatTheStoreHoldsOrCannotProve) {
  restore();
  RevocationRecord again = revocation(2);
  EXPECT_EQ(append_revocation(again), 19);  // revoked already
  std::string altered = store_;
  altered[18] = 4;  // behind the first record's seal
  write_file("revoked.bin", altered);
  RevocationRecord third = revocation(3);
  EXPECT_EQ(append_revocation(third), 21);
  EXPECT_EQ(read_file("revoked.bin"), altered);
}

// find_revocation's three answers: a serial number nobody revoked is an
// answer of its own, apart from a store that cannot be read, and hands out
// nothing, as a damaged store does even after a match.
TEST_F(RevocationFaults, FindTellsRevokedNotRevokedAndDamagedApart) {
  std::string damaged = store_;
  damaged[1024 + 18] = 4;  // behind the second record's seal
  const struct {
    const char* name;
    const std::string* store;  // nullptr: no revoked.bin
    std::uint8_t serial;
    RevocationLookup want;
  } cases[] = {
      {"revoked", &store_, 2, RevocationLookup::kRevoked},
      {"not revoked", &store_, 3, RevocationLookup::kNotRevoked},
      {"no store", nullptr, 1, RevocationLookup::kNotRevoked},
      {"match before a failing seal", &damaged, 1, RevocationLookup::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("revoked.bin");
    if (c.store != nullptr) write_file("revoked.bin", *c.store);
    const std::uint8_t serial[3] = {0, 0, c.serial};
    RevocationRecord found = revocation(9);
    const RevocationRecord before = found;
    EXPECT_EQ(find_revocation(serial, found), c.want);
    const std::string want = c.want == RevocationLookup::kRevoked ? image(revocation(c.serial)) : image(before);
    EXPECT_EQ(image(found), want);
  }
}

TEST_F(RevocationFaults, UnreadableStoreRefused) {
  expect_unreadable_store_refused("revoked.bin", store_,
                                  {
                                      {"find",
                                       [] {
                                         RevocationRecord r;
                                         const std::uint8_t serial[3] = {0, 0, 1};
                                         return Outcome(find_revocation(serial, r) == RevocationLookup::kDamaged
                                                            ? ResultCode::kRevocationStoreDamaged
                                                            : ResultCode::kSuccess);
                                       },
                                       21},
                                      {"set", [] { return Outcome(revocation_set().load()); }, 21},
                                      {"list", [] { return export_revocation_list_to("list.txt"); }, 21},
                                      {"append",
                                       [] {
                                         RevocationRecord r = revocation(3);
                                         return Outcome(append_revocation(r));
                                       },
                                       7},
                                  },
                                  {"list.txt"});
}

}  // namespace
