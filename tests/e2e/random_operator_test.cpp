// Random operators: the real binary fed random key streams in a directory
// with prepared stores. It must never crash or hang, and every store it
// leaves must be whole and sealed.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/installation.h"
#include "support/ca_key_fixtures.h"
#include "support/issuer_fixtures.h"
#include "support/run_binary.h"
#include "support/scripted_terminal.h"
#include "support/store_checks.h"

namespace {

// Keys an operator might press, weighted towards what moves the dialogues on.
const std::string kAlphabet =
    "123456789789X x\r\r\r\r\x1b\b YNyn0123456789ABCDEFabcdef.sipnptx" + std::string(1, '\xE0') + "K";

std::string random_keys(std::mt19937& random, std::size_t count) {
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::uniform_int_distribution<int> chance(0, 99);
  std::string keys;
  while (keys.size() < count) {
    int c = chance(random);
    if (c < 3) keys += "first custodian\r";  // the prepared keys' passphrase
    else if (c < 5) keys += "bank.sip\r";
    else if (c < 6) keys += "512\r1230\r3\r1\rfirst custodian\rY";
    else if (c < 8) keys += "8bank.sip\r\rrandom\rY92\r\rfirst custodian\r";
    else if (c < 9) keys += "9123456\r\r";
    else if (c < 10) keys += "4pub.txt\r";
    else keys += kAlphabet[pick(random)];
  }
  return keys;
}

TEST(RandomOperator, NeverCrashesAndLeavesSoundStores) {
  ScratchDir dir;
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  CaKeySpec spec;  // index 92, passphrase "first custodian"
  CaKeySpec second;
  second.index = 0x01;
  write_ca_store({build_ca_key_record(spec, test_key_512_e3()), build_ca_key_record(second, test_key_512_e65537())});
  write_file("bank.sip", sip_file(issuer_key(512)));
  const std::map<int, std::vector<std::string>> known{{0x92, {"first custodian"}}, {0x01, {"first custodian"}}};

  std::mt19937 random(4242);
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    const std::string keys = random_keys(random, 400);
    RunResult r = run_sigilmaker(dir.path(), {"--rid", "A000000999"}, keys, {}, 60);
    ASSERT_EQ(r.signal, 0) << "keys: " << keys;
    ASSERT_TRUE(r.exit_status == 0 || r.exit_status == 3) << r.exit_status << " keys: " << keys;
    StoreVerdict v = check_stores(dir.path(), known);
    ASSERT_TRUE(v.ok) << v.problem << " keys: " << keys;
    if (run == 39) {
      RecordProperty("ca_keys", v.ca_records);
      RecordProperty("certificates", v.certificates);
    }
  }
}

}  // namespace
