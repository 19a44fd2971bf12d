// Custodian passphrases, the custody key, and the protection and unlocking
// of a CA key record. Digests were computed with Python's hashlib when the
// tests were written.
#include "custody/custodians.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/installation.h"
#include "support/ca_key_fixtures.h"
#include "support/hex.h"
#include "support/result_compare.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {
// set_custody_key loads a custody key computed apart from the code under test.
void set_custody_key(CustodyKey& key, const std::array<std::uint8_t, 16>& bytes) {
  std::memcpy(key.data(), bytes.data(), bytes.size());
}

const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};


TEST(Custody, IvIsTheBuildConstant) { EXPECT_EQ(hex_of(kCustodyIv.data(), 16), "F740E6A9A67DD24E1DB3F82094D9C3F7"); }

// clear_image is the record before protection: every field final, the
// private exponent in the clear, flag and seal still unset.
CaKeyRecord clear_image(const CaKeySpec& spec, const CaKeyMaterial& key) {
  CaKeyRecord stored = build_ca_key_record(spec, key);
  CaKeyRecord clear = stored;
  auto area = decrypt_private_area(stored, spec.passphrases);
  std::memcpy(&clear.bytes[277], area.data(), 256);
  clear.bytes[0] = 0;
  std::memset(&clear.bytes[1004], 0, 20);
  return clear;
}

class Protection : public ::testing::Test {
 protected:
  void SetUp() override { set_installation_rid(kRid); }
};

TEST_F(Protection, ProtectLaysOutTheStoredImage) {
  CaKeySpec spec;
  spec.passphrases = {"first custodian", "second custodian"};
  CaKeyRecord record = clear_image(spec, test_key_512_e3());
  CustodyKey key;
  const auto custody = custody_key_of(spec.passphrases);
  std::memcpy(key.data(), custody.data(), 16);
  ASSERT_EQ(protect_ca_key_record(record, key), ResultCode::kSuccess);
  EXPECT_EQ(hex_of(key.data(), 16), std::string(32, '0'));
  EXPECT_EQ(record_bytes(record), record_bytes(build_ca_key_record(spec, test_key_512_e3())));
  EXPECT_EQ(record.bytes[0], 1);
  // The private exponent is nowhere in the clear.
  const auto& d = test_key_512_e3().private_exponent;
  EXPECT_EQ(std::search(record.bytes.begin(), record.bytes.end(), d.begin(), d.begin() + 8), record.bytes.end());
}

TEST_F(Protection, UnlockRestoresTheClearImage) {
  CaKeySpec spec;
  spec.passphrases = {"first custodian", "second custodian", "third custodian"};
  const CaKeyRecord clear = clear_image(spec, test_key_512_e65537());
  CaKeyRecord record = build_ca_key_record(spec, test_key_512_e65537());
  CustodyKey key;
  const auto custody = custody_key_of(spec.passphrases);
  std::memcpy(key.data(), custody.data(), 16);
  ASSERT_EQ(unlock_ca_key_record(record, key), 0);
  EXPECT_EQ(hex_of(key.data(), 16), std::string(32, '0'));
  EXPECT_EQ(hex_of(&record.bytes[277], 256), hex_of(&clear.bytes[277], 256));
  std::vector<std::uint8_t> d(record.bytes.begin() + 277, record.bytes.begin() + 277 + 64);
  EXPECT_EQ(d, test_key_512_e65537().private_exponent);
  EXPECT_EQ(hex_of(&record.bytes[277 + 64], 192), std::string(384, '0'));
}

TEST_F(Protection, ProtectThenUnlockRoundTrips) {
  for (int custodians = 0; custodians <= 5; ++custodians) {
    SCOPED_TRACE(custodians);
    CaKeySpec spec;
    spec.passphrases.clear();
    for (int k = 1; k <= custodians; ++k) spec.passphrases.push_back("custodian number " + std::to_string(k));
    const CaKeyRecord clear = clear_image(spec, test_key_512_e3());
    CaKeyRecord record = clear;
    CustodyKey key;
    set_custody_key(key, custody_key_of(spec.passphrases));
    ASSERT_EQ(protect_ca_key_record(record, key), ResultCode::kSuccess);
    set_custody_key(key, custody_key_of(spec.passphrases));
    ASSERT_EQ(unlock_ca_key_record(record, key), 0);
    CaKeyRecord want = clear;
    want.bytes[0] = 1;
    std::memcpy(&want.bytes[1004], &record.bytes[1004], 20);
    EXPECT_EQ(record_bytes(record), record_bytes(want));
  }
}

// Any changed byte of the stored image, in 0..1003 or in the seal, makes the
// unlock answer 8, and the area then holds nothing of the private exponent.
TEST_F(Protection, AnyChangedByteFailsTheUnlock) {
  CaKeySpec spec;
  spec.passphrases = {"first custodian", "second custodian"};
  const CaKeyRecord stored = build_ca_key_record(spec, test_key_512_e3());
  const auto custody = custody_key_of(spec.passphrases);
  for (int position = 0; position < 1024; ++position) {
    for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
      CaKeyRecord record = stored;
      record.bytes[position] ^= flip;
      CustodyKey key;
      set_custody_key(key, custody);
      ASSERT_EQ(unlock_ca_key_record(record, key), 8) << "position " << position;
      ASSERT_EQ(hex_of(&record.bytes[277], 256), std::string(512, '0')) << "position " << position;
    }
  }
  CaKeyRecord record = stored;
  CustodyKey wrong;
  set_custody_key(wrong, custody_key_of({"first custodian", "second custodiaN"}));
  EXPECT_EQ(unlock_ca_key_record(record, wrong), 8);
  EXPECT_EQ(hex_of(wrong.data(), 16), std::string(32, '0'));
}

}  // namespace
