// The CA key handle over file-held keys from the fixtures: a signature only
// after every custodian, checked with the public key apart from the code
// under test; one signature per unlock; and no clear private exponent left
// in the record whichever way the handle is used or refused; a record that
// names the token is not signed without one.
#include "custody/ca_key_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/installation.h"
#include "support/ca_key_fixtures.h"
#include "support/hex.h"
#include "support/issuer_fixtures.h"
#include "support/result_compare.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

constexpr std::size_t kModulus = 9, kPrivateArea = 277;

class Handle : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid({0xA0, 0x00, 0x00, 0x09, 0x99});
    spec_.passphrases = {"first custodian", "second custodian"};
    record_ = build_ca_key_record(spec_, test_key_512_e3());
    // Below the modulus: the first byte is zero.
    for (std::size_t i = 1; i < block_.size(); ++i) block_[i] = static_cast<std::uint8_t>(0x30 + i);
  }
  std::string area(const CaKeyRecord& record) const { return hex_of(&record.bytes[kPrivateArea], 256); }
  CaKeySpec spec_;
  CaKeyRecord record_;
  std::array<std::uint8_t, 64> block_{};
};

TEST_F(Handle, SignsOnceAfterEveryCustodian) {
  CaKeyRecord record = record_;
  CaKeyHandle key(record, scripted_key_questions());
  std::array<std::uint8_t, 64> signature{};
  {
    ScriptedTerminal quiet;
    EXPECT_EQ(key.sign(block_, signature).code, ResultCode::kCaKeyInvalid) << "not unlocked";
    EXPECT_EQ(quiet.output(), "");
  }
  ScriptedTerminal term(passphrase_keys(spec_.passphrases));
  ASSERT_EQ(key.unlock(), 0);
  EXPECT_EQ(term.output(), custodian_screen(1, 15) + kAccepted + custodian_screen(2, 16) + kAccepted);
  EXPECT_EQ(key.self_check(), 0);
  ASSERT_EQ(key.sign(block_, signature), 0);
  const ByteVec modulus(record.bytes.begin() + kModulus, record.bytes.begin() + kModulus + 64);
  EXPECT_EQ(hex_of(public_recover(ByteVec(signature.begin(), signature.end()), modulus, 3)),
            hex_of(block_.data(), block_.size()));
  EXPECT_EQ(area(record), std::string(512, '0')) << "wiped right after the signature";
  EXPECT_EQ(key.sign(block_, signature).code, ResultCode::kCaKeyInvalid) << "one signature per unlock";
  EXPECT_EQ(key.self_check(), ResultCode::kCaKeyInvalid);
  EXPECT_EQ(term.output(), custodian_screen(1, 15) + kAccepted + custodian_screen(2, 16) + kAccepted);
}

// Every way a handle ends without a signature leaves the record's private
// exponent area zero once the handle is gone.
TEST_F(Handle, NoClearExponentOutlivesTheHandle) {
  const std::string both = passphrase_keys(spec_.passphrases);
  CaKeyRecord altered = record_;
  altered.bytes[kPrivateArea + 3] ^= 0x01;
  struct Case {
    const char* name;
    const CaKeyRecord* record;
    std::string keys;
    int unlock;
    std::size_t block_size;  // 0: no signature asked
    int sign;
  };
  const Case cases[] = {
      {"unlocked, never used", &record_, both, 0, 0, 0},
      {"block shorter than the modulus", &record_, both, 0, 63, 8},
      {"block longer than the modulus", &record_, both, 0, 64 + 1, 8},
      {"seal that does not match", &altered, both, 8, 0, 0},
      {"Escape at custodian #2", &record_, "first custodian\r\x1b", 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaKeyRecord record = *c.record;
    {
      ScriptedTerminal term(c.keys);
      CaKeyHandle key(record, scripted_key_questions());
      EXPECT_EQ(key.unlock(), c.unlock);
      if (c.block_size != 0) {
        std::array<std::uint8_t, 65> block{};
        std::array<std::uint8_t, 64> signature{};
        EXPECT_EQ(key.sign({block.data(), c.block_size}, signature), c.sign);
        EXPECT_EQ(area(record), std::string(512, '0')) << "wiped by the refused signature";
        EXPECT_EQ(hex_of(signature.data(), signature.size()), std::string(128, '0'));
      }
    }
    EXPECT_EQ(area(record), std::string(512, '0'));
  }
}

// A record that names the token, in a run where none is configured, is
// refused once unlocked: the file's back end never signs it, and the clear
// area is gone with the handle.
TEST_F(Handle, TokenHeldRecordWithoutTokenIsRefused) {
  CaKeyRecord record = record_;
  const auto custody_bytes = custody_key_of(spec_.passphrases);
  CustodyKey custody_key;
  std::copy(custody_bytes.begin(), custody_bytes.end(), custody_key.bytes.begin());
  ASSERT_EQ(unlock_ca_key_record(record, custody_key), 0);
  std::fill(record.bytes.begin() + kPrivateArea, record.bytes.begin() + kPrivateArea + 256, 0);
  std::copy(kTokenHeldMarker.begin(), kTokenHeldMarker.end(), record.bytes.begin() + kPrivateArea + kTokenMarker);
  std::copy(custody_bytes.begin(), custody_bytes.end(), custody_key.bytes.begin());
  ASSERT_EQ(protect_ca_key_record(record, custody_key), 0);
  {
    ScriptedTerminal term(passphrase_keys(spec_.passphrases));
    CaKeyHandle key(record, scripted_key_questions());
    EXPECT_EQ(key.unlock(), ResultCode::kCaKeyInvalid);
    EXPECT_EQ(term.output(), custodian_screen(1, 15) + kAccepted + custodian_screen(2, 16) + kAccepted +
                                 "\n>>>> CA key held by a PKCS#11 token (CKA_ID A00000099992); no token configured");
    std::array<std::uint8_t, 64> signature{};
    EXPECT_EQ(key.sign(block_, signature).code, ResultCode::kCaKeyInvalid);
    EXPECT_EQ(key.self_check(), ResultCode::kCaKeyInvalid);
    EXPECT_EQ(hex_of(signature.data(), signature.size()), std::string(128, '0'));
  }
  EXPECT_EQ(area(record), std::string(512, '0'));
}

}  // namespace
