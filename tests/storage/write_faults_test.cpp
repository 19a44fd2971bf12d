// Injected write failures, the way SQLite tests its I/O errors: the Nth file
// operation (open, write, flush, sync, close) of an append or an export
// fails, for every N the operation has. After each, the result is 7, the
// store is exactly as before and still seals right, and no export file is
// left half-written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "base/installation.h"
#include "certstore/certificate_export.h"
#include "certstore/certificate_store.h"
#include "keystore/ca_key_listing.h"
#include "keystore/ca_key_store.h"
#include "operations/ca_key_operations.h"
#include "storage/record_seal.h"
#include "support/ca_key_fixtures.h"
#include "support/file_faults.h"
#include "support/result_compare.h"
#include "support/scratch_process.h"
#include "support/scripted_terminal.h"
#include "support/store_checks.h"

namespace {

// each_failure runs op once to count its file operations, then once per
// operation with that one failing; prepare() restores the directory first.
void each_failure(const std::function<void()>& prepare, const std::function<Outcome()>& op,
                  const std::function<void(int n)>& check) {
  prepare();
  FileFaults faults;
  ASSERT_EQ(op(), 0);
  const int ops = faults.operations();
  ASSERT_GE(ops, 3);
  for (int n = 1; n <= ops; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n) + " of " + std::to_string(ops));
    prepare();
    faults.fail_nth(n);
    EXPECT_EQ(op(), 7);
    check(n);
  }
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
    certificates_ = std::string(reinterpret_cast<const char*>(sealed_certificate(1).bytes.data()), 1024) +
                    std::string(reinterpret_cast<const char*>(sealed_certificate(2).bytes.data()), 1024);
  }
  void restore() {
    std::filesystem::remove("pub.txt");
    std::filesystem::remove("exp.TXT");
    std::filesystem::remove("exp.XML");
    write_file("cak.bin", ca_store_);
    write_file("certif.bin", certificates_);
  }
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
                 CertificateRecord record = sealed_certificate(3);
                 return append_certificate(record);
               },
               [this](int) { expect_stores_as_before(); });
}

TEST_F(WriteFaults, ExportingCaPublicKeys) {
  each_failure([this] { restore(); },
               [] {
                 ScriptedTerminal term("pub.txt\r");
                 return export_ca_public_keys(scripted_operator());
               },
               [this](int) {
                 expect_stores_as_before();
                 EXPECT_FALSE(file_present("pub.txt"));
               });
}

TEST_F(WriteFaults, ExportingACertificate) {
  restore();
  const CertificateRecord record = sealed_certificate(1);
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

// ended_within reaps pid if it ends within the time; status gets its status.
bool ended_within(pid_t pid, std::chrono::seconds limit, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string g_rival_dir;
pid_t g_rival = -1;
bool g_rival_reaped = false;
int g_rival_status = 0;

// rival_appends_meanwhile fails the write of this process's record, after
// letting another instance of the program create CA key 93 in the same
// directory: it waits until the rival has either finished or is queued
// behind this append's lock (bounded, so nothing can hang).
bool rival_appends_meanwhile(FileOp op) {
  if (op != FileOp::kWrite || g_rival >= 0) return false;
  g_rival = start_binary(g_rival_dir, "293\r512\r1230\r3\r1\rrival custodian\rrival custodian\rY x ");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(g_rival, &g_rival_status, WNOHANG) == g_rival) {
      g_rival_reaped = true;
      break;
    }
    if (waiting_for_lock(g_rival)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A failed append cuts the store back to where it began under its lock,
// never below a record that another instance appended: that instance waits
// for the lock and appends after the cut.
TEST_F(WriteFaults, FailedAppendNeverCutsAwayAnotherInstancesRecord) {
  restore();
  g_rival_dir = dir_.path();
  g_rival = -1;
  g_rival_reaped = false;
  CaKeySpec spec;
  spec.index = 0x42;
  const CaKeyRecord record = build_ca_key_record(spec, test_key_512_e3());
  {
    FileFaults faults;
    faults.on_each(rival_appends_meanwhile);
    EXPECT_EQ(append_ca_key(record), 7);
  }
  ASSERT_GT(g_rival, 0);
  if (!g_rival_reaped && !ended_within(g_rival, std::chrono::seconds(120), g_rival_status)) {
    kill(g_rival, SIGKILL);
    waitpid(g_rival, &g_rival_status, 0);
    FAIL() << "the other instance did not finish";
  }
  EXPECT_TRUE(WIFEXITED(g_rival_status) && WEXITSTATUS(g_rival_status) == 0);
  const std::string store = read_file("cak.bin");
  ASSERT_EQ(store.size(), ca_store_.size() + 1024);
  EXPECT_TRUE(store.substr(0, ca_store_.size()) == ca_store_) << "the records before the append changed";
  EXPECT_EQ(static_cast<std::uint8_t>(store[ca_store_.size() + 1]), 0x93);
  StoreVerdict v = check_stores(".", {{0x92, {"first custodian"}}, {0x01, {"first custodian"}},
                                      {0x93, {"rival custodian"}}});
  EXPECT_TRUE(v.ok) << v.problem;
}

}  // namespace
