// Injected write failures, the way SQLite tests its I/O errors: the Nth file
// operation (open, write, flush, sync, close) of an append or an export
// fails, for every N the operation has. After each, the result is 7, the
// store is exactly as before and still seals right, and no export file is
// left half-written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "certstore/certificate_export.h"
#include "certstore/certificate_store.h"
#include "console/file_faults.h"
#include "console/installation.h"
#include "crypto/record_seal.h"
#include "keystore/ca_key_listing.h"
#include "keystore/ca_key_store.h"
#include "support/ca_key_fixtures.h"
#include "support/scripted_terminal.h"
#include "support/store_checks.h"

namespace {

// The hook is a plain function without state of its own, so the count and the chosen operation
// live here; each_failure sets both before a run.
int g_ops = 0;
int g_fail_at = 0;
// Counting starts at 1, so a g_fail_at of 0 fails nothing. Just one operation in a run fails;
// those after it go through again, so op can still clean up.
bool count_or_fail(FileOp) { return ++g_ops == g_fail_at; }

// each_failure runs op once to count its file operations, then once per
// operation with that one failing; prepare() restores the directory first.
void each_failure(const std::function<void()>& prepare, const std::function<int()>& op,
                  const std::function<void(int n)>& check) {
  prepare();
  g_ops = 0;
  g_fail_at = 0;
  set_file_fault_hook(count_or_fail);
  ASSERT_EQ(op(), 0);
  const int ops = g_ops;
  // Without this the loop could pass with nothing tested, if op never reached the hook. A failed
  // ASSERT leaves only this helper, with the hook still set; TearDown then clears it.
  ASSERT_GE(ops, 3);
  for (int n = 1; n <= ops; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n) + " of " + std::to_string(ops));
    prepare();
    // Reset after prepare(), since the hook is already installed and file operations made there
    // could otherwise be counted and shift n.
    g_ops = 0;
    g_fail_at = n;
    EXPECT_EQ(op(), 7);
    check(n);
  }
  set_file_fault_hook(nullptr);
}

CertificateRecord sealed_certificate(std::uint8_t serial) {
  CertificateRecord r;
  r.bytes[cert::kSerial + 2] = serial;
  set_cert_field16(r, cert::kCaBits, 1024);
  set_cert_field16(r, cert::kIssuerBits, 1024);
  set_cert_field16(r, cert::kExponentLength, 1);
  r.bytes[cert::kExponent] = 3;
  for (int i = 0; i < 128; ++i) r.bytes[cert::kCertificate + i] = static_cast<std::uint8_t>(i);
  r.bytes[cert::kInUse] = 1;
  // Sealing comes last, so that it is done over the finished fields.
  seal_record(r.bytes.data());
  return r;
}

class WriteFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
    CaKeySpec second;
    second.index = 0x01;
    write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3()),
                    build_ca_key_record(second, test_key_512_e65537())});
    ca_store_ = read_file("cak.bin");
    // Each temporary record lives until the end of the full expression, so its bytes are still
    // valid while the string copies 1024 of them.
    certificates_ = std::string(reinterpret_cast<const char*>(sealed_certificate(1).bytes.data()), 1024) +
                    std::string(reinterpret_cast<const char*>(sealed_certificate(2).bytes.data()), 1024);
  }
  void TearDown() override { set_file_fault_hook(nullptr); }
  // Each run starts from the same two stores and without export files, so damage or leftovers from
  // one failure cannot show up as another's. Removing an absent file is no error here.
  void restore() {
    std::filesystem::remove("pub.txt");
    std::filesystem::remove("exp.TXT");
    std::filesystem::remove("exp.XML");
    write_file("cak.bin", ca_store_);
    write_file("certif.bin", certificates_);
  }
  // Beyond equal bytes, check_stores has to accept the directory with the two keys expected by
  // index, 0x92 and 0x01.
  void expect_stores_as_before() {
    EXPECT_EQ(read_file("cak.bin"), ca_store_);
    EXPECT_EQ(read_file("certif.bin"), certificates_);
    StoreVerdict v = check_stores(".", {{0x92, {"first custodian"}}, {0x01, {"first custodian"}}});
    EXPECT_TRUE(v.ok) << v.problem;
  }
  ScratchDir dir_;
  std::string ca_store_;
  std::string certificates_;
};

TEST_F(WriteFaults, AppendingACaKey) {
  CaKeySpec spec;
  spec.index = 0x42;
  const CaKeyRecord record = build_ca_key_record(spec, test_key_512_e3());
  each_failure([this] { restore(); }, [&] { return append_ca_key(record); },
               [this](int) { expect_stores_as_before(); });
}

TEST_F(WriteFaults, AppendingACertificate) {
  each_failure([this] { restore(); },
               [] {
                 // Built anew in each run, so no run depends on what an earlier one did to the
                 // record.
                 CertificateRecord record = sealed_certificate(3);
                 return append_certificate(record);
               },
               [this](int) { expect_stores_as_before(); });
}

TEST_F(WriteFaults, ExportingCaPublicKeys) {
  each_failure([this] { restore(); },
               [] {
                 // The file name is typed afresh for each run, the counting one included.
                 ScriptedTerminal term("pub.txt\r");
                 return export_ca_public_keys();
               },
               [this](int) {
                 expect_stores_as_before();
                 EXPECT_FALSE(file_present("pub.txt"));
               });
}

TEST_F(WriteFaults, ExportingACertificate) {
  restore();
  const CertificateRecord record = sealed_certificate(1);
  // Written before the hook is set, this gives the complete text to compare with; restore()
  // deletes the files again before the counted run.
  ASSERT_EQ(write_certificate_files("exp", installation_rid().data(), record), 0);
  const std::string whole_txt = read_file("exp.TXT");
  each_failure([this] { restore(); },
               [&] { return write_certificate_files("exp", installation_rid().data(), record); },
               [&](int) {
                 expect_stores_as_before();
                 EXPECT_FALSE(file_present("exp.XML"));
                 // The text file is either absent or complete.
                 if (file_present("exp.TXT")) {
                   EXPECT_EQ(read_file("exp.TXT"), whole_txt);
                 }
               });
}

}  // namespace
