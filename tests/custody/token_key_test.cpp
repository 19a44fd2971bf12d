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
#include "operations/ca_key_operations.h"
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
    TokenQuery query;
    ASSERT_TRUE(parse_token_query("T", query, detail, sizeof detail));
    ASSERT_EQ(open_token(kModule, query, detail, sizeof detail), TokenOpen::kReady) << detail;
  }
  void TearDown() override { close_token(); }
  // objects lists what the token shows without a login: the public key
  // objects, whatever its PIN has become.
  std::string objects() {
    return shell(std::string("pkcs11-tool --module ") + kModule + " --token-label T --list-objects");
  }
  ScratchDir dir_;
};

TEST_F(TokenCreation, StoreThatCannotBeWrittenLeavesNoKeyInTheToken) {
  const CaKeyRecord existing = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  write_ca_store({existing});
  FileFaults faults;
  faults.fail_every(FileOp::kSync);
  ScriptedTerminal term("93\r512\r1230\r3\r1\rfirst custodian\rfirst custodian\r1234\r5678\rY");
  EXPECT_EQ(create_ca_key(scripted_operator()), ResultCode::kWriteFailed);
  EXPECT_EQ(read_file("cak.bin"), record_bytes(existing));
  EXPECT_EQ(objects().find("Key Object"), std::string::npos) << objects();
}

TEST_F(TokenCreation, TokenErrorIsNamedOnOneLine) {
  // The token's generator takes no even exponent.
  ScriptedTerminal term("93\r512\r1230\r2\r1\rfirst custodian\rfirst custodian\r1234\r5678\rY");
  EXPECT_EQ(create_ca_key(scripted_operator()), ResultCode::kWriteFailed);
  EXPECT_NE(term.output().find("\n\nPlease, wait...\n>>>> C_GenerateKeyPair failed: CKR_"), std::string::npos)
      << term.output();
  EXPECT_FALSE(file_present("cak.bin"));
}

// One handle for both holders. The token-held key is made through the
// maker, its PINs asked when the maker is prepared and nothing when it makes
// the pair; then each key unlocks (the custodian alone, for the token too:
// its PIN is derived), checks itself, and signs a block that its public key
// gives back.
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
    CaKeyMaker maker(scripted_key_questions());
    ScriptedTerminal pin("1234\r5678\r");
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
      {"token-held", &token_held, pass + "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaKeyRecord record = *c.record;
    ScriptedTerminal term(c.keys);
    CaKeyHandle key(record, scripted_key_questions());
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

// The derived PIN is HKDF-SHA-256 (RFC 5869) of the custody key, salted
// with RID and index, under the purpose's label, one character of the
// alphabet per output byte: compared with openssl's HKDF.
TEST(DerivedPin, HkdfOfTheCustodyKey) {
  set_installation_rid(kRid);
  const auto custody_bytes = custody_key_of({"first custodian"});
  CustodyKey custody_key;
  std::copy(custody_bytes.begin(), custody_bytes.end(), custody_key.bytes.begin());
  struct Case {
    const char* purpose;
    std::uint8_t index;
    std::size_t length;
  } cases[] = {{"Sigilmaker token user PIN", 0x92, 32}, {"Sigilmaker token SO PIN", 0x92, 32},
               {"Sigilmaker token user PIN", 0x93, 16}, {"Sigilmaker token user PIN", 0x93, 64}};
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.purpose);
    const std::string okm_hex = shell("openssl kdf -keylen " + std::to_string(c.length) +
                                      " -kdfopt digest:SHA256 -kdfopt hexkey:" +
                                      hex_of(custody_bytes.data(), custody_bytes.size()) + " -kdfopt hexsalt:A000000999" +
                                      hex_of(&c.index, 1) + " -kdfopt 'info:" + c.purpose + "' HKDF");
    std::string want;
    for (std::size_t i = 0; i + 1 < okm_hex.size(); i += 3)
      want += alphabet[std::stoul(okm_hex.substr(i, 2), nullptr, 16) & 0x3F];
    ASSERT_EQ(want.size(), c.length) << okm_hex;
    TokenPin pin;
    ASSERT_TRUE(derive_token_pin(custody_key, c.index, c.purpose, c.length, pin));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pin.data())), want);
    EXPECT_NE(seen, want);
    seen = want;
  }
  TokenPin pin;
  EXPECT_FALSE(derive_token_pin(custody_key, 0x92, "x", 65, pin));
}

}  // namespace
