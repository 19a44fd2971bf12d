// Token-held CA keys in process, against a real SoftHSM token initialised
// in the scratch directory: a store that cannot be written leaves no key
// behind in the token, a token error is named on one line, and a key made
// in the token unlocks, checks itself and signs through the same handle as
// a file-held one.
#include "custody/token_key.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/installation.h"
#include "custody/ca_key_handle.h"
#include "custody/create_key.h"
#include "support/ca_key_fixtures.h"
#include "support/file_faults.h"
#include "support/hex.h"
#include "support/issuer_fixtures.h"
#include "support/result_compare.h"
#include "support/scripted_terminal.h"

namespace {

const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};
const char* const kModule = "/usr/lib/softhsm/libsofthsm2.so";

// shell runs a command line and returns its standard output and error.
std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << command << "\n" << out;
  return out;
}

class TokenCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid(kRid);
    std::filesystem::create_directories(dir_.path() + "/token");
    write_file(dir_.path() + "/softhsm2.conf", "directories.tokendir = " + dir_.path() + "/token\nlog.level = ERROR\n");
    setenv("SOFTHSM2_CONF", (dir_.path() + "/softhsm2.conf").c_str(), 1);
    shell("softhsm2-util --init-token --free --label T --pin 1234 --so-pin 5678");
    char detail[256];
    ASSERT_EQ(open_token(kModule, "T", detail, sizeof detail), TokenOpen::kReady) << detail;
  }
  void TearDown() override { close_token(); }
  std::string objects() {
    return shell(std::string("pkcs11-tool --module ") + kModule + " --token-label T --login --pin 1234 --list-objects");
  }
  ScratchDir dir_;
};

TEST_F(TokenCreation, StoreThatCannotBeWrittenLeavesNoKeyInTheToken) {
  const CaKeyRecord existing = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  write_ca_store({existing});
  FileFaults faults;
  faults.fail_every(FileOp::kSync);
  ScriptedTerminal term("93\r512\r1230\r3\r1\rfirst custodian\rfirst custodian\r1234\rY");
  EXPECT_EQ(create_ca_key(), ResultCode::kWriteFailed);
  EXPECT_EQ(read_file("cak.bin"), record_bytes(existing));
  EXPECT_EQ(objects().find("Key Object"), std::string::npos) << objects();
}

TEST_F(TokenCreation, TokenErrorIsNamedOnOneLine) {
  // The token's generator takes no even exponent.
  ScriptedTerminal term("93\r512\r1230\r2\r1\rfirst custodian\rfirst custodian\r1234\rY");
  EXPECT_EQ(create_ca_key(), ResultCode::kWriteFailed);
  EXPECT_NE(term.output().find("\n\nPlease, wait...\n>>>> C_GenerateKeyPair failed: CKR_"), std::string::npos)
      << term.output();
  EXPECT_FALSE(file_present("cak.bin"));
}

// One handle for both holders. The token-held key is made through the
// maker, its PIN asked when the maker is prepared and nothing when it makes
// the pair; then each key unlocks (the custodian, and the PIN for the
// token), checks itself, and signs a block that its public key gives back.
TEST_F(TokenCreation, BothHoldersSignThroughOneHandle) {
  const std::string pass = "first custodian";
  CaKeyParameters parameters;
  parameters.index = 0x93;
  parameters.bits = 512;
  parameters.expiry_month = 0x12;
  parameters.expiry_year = 0x30;
  parameters.exponent = 3;
  parameters.custodians = 1;
  const auto check = check_value_of(pass);
  std::copy(check.begin(), check.end(), parameters.check_values.begin());
  const auto custody_bytes = custody_key_of({pass});
  CustodyKey custody_key;
  std::copy(custody_bytes.begin(), custody_bytes.end(), custody_key.bytes.begin());
  {
    // The maker's session stays logged in while it lives, and the token
    // takes one login per process.
    CaKeyMaker maker;
    ScriptedTerminal pin("1234\r");
    ASSERT_EQ(maker.prepare(parameters.index), 0);
    EXPECT_EQ(pin.keys_left(), 0u);
    pin.clear_output();
    ASSERT_EQ(create_ca_key_pair(parameters, custody_key, maker), 0);
    EXPECT_EQ(pin.output(), "");
  }
  const CaKeyRecord token_held = record_from_bytes(read_file("cak.bin"));
  const CaKeyRecord file_held = build_ca_key_record(CaKeySpec{}, test_key_512_e3());

  struct Case {
    const char* name;
    const CaKeyRecord* record;
    std::string keys;
  };
  const Case cases[] = {
      {"file-held", &file_held, pass + "\r"},
      {"token-held", &token_held, pass + "\r1234\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaKeyRecord record = *c.record;
    ScriptedTerminal term(c.keys);
    CaKeyHandle key(record);
    ASSERT_EQ(key.unlock(), 0) << term.output();
    EXPECT_EQ(term.keys_left(), 0u);
    EXPECT_EQ(key.self_check(), 0);
    std::array<std::uint8_t, 64> block{};
    for (std::size_t i = 1; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    std::array<std::uint8_t, 64> signature{};
    ASSERT_EQ(key.sign(block, signature), 0);
    const ByteVec modulus(record.bytes.begin() + 9, record.bytes.begin() + 9 + 64);
    EXPECT_EQ(hex_of(public_recover(ByteVec(signature.begin(), signature.end()), modulus, 3)),
              hex_of(block.data(), block.size()));
    EXPECT_EQ(key.sign(block, signature).code, ResultCode::kCaKeyInvalid) << "one signature per unlock";
  }
}

}  // namespace
