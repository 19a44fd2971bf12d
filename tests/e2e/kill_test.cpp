// Kills at random moments: scripted key creations and signings are cut
// short with SIGKILL, and every store left behind must still be a whole
// number of records that all seal right.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "support/issuer_fixtures.h"
#include "support/scratch_process.h"
#include "support/scripted_terminal.h"
#include "support/store_checks.h"

namespace {

const std::string kPassphrase = "custodian-one";

std::string hex2(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v);
  return text;
}

// session_keys creates CA key `index` and signs bank.sip with it under serial `index`.
std::string session_keys(int index) {
  std::string keys = "2" + hex2(index) + "\r512\r" + "1230\r" + "3\r" + "1\r" + kPassphrase + "\r" + kPassphrase + "\rY ";
  keys += "8bank.sip\r" + std::string(6, '\b') + "0000" + hex2(index) + "\r" + "kill test\r" + "Y" + hex2(index) +
          "\r\r" + kPassphrase + "\r ";
  return keys + "x ";
}

TEST(Kill, RandomMomentsLeaveWholeSealedStores) {
  ScratchDir dir;
  write_file("bank.sip", sip_file(issuer_key(512)));

  // One undisturbed session shows how long a whole run takes.
  auto start = std::chrono::steady_clock::now();
  ProcessResult whole = run_to_end(dir.path(), session_keys(1));
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(whole.exit_status, 0);
  std::map<int, std::vector<std::string>> passphrases{{1, {kPassphrase}}};
  StoreVerdict first = check_stores(dir.path(), passphrases);
  ASSERT_TRUE(first.ok) << first.problem;
  ASSERT_EQ(first.ca_records, 1);
  ASSERT_EQ(first.certificates, 1);

  std::mt19937 random(20261215);
  std::uniform_int_distribution<long> moment(0, full.count() + full.count() / 4);
  int killed = 0;
  for (int index = 2; index <= 51; ++index) {
    SCOPED_TRACE(index);
    passphrases[index] = {kPassphrase};
    ProcessResult r = run_and_kill(dir.path(), session_keys(index), std::chrono::microseconds(moment(random)));
    if (r.signal == SIGKILL) ++killed;
    StoreVerdict v = check_stores(dir.path(), passphrases);
    ASSERT_TRUE(v.ok) << v.problem;
  }
  EXPECT_GE(killed, 5);  // many runs are cut short somewhere
}

}  // namespace
