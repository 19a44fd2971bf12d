// Custodian passphrases and the protection of a CA key's private exponent.
// The custody key is the XOR of digest bytes 0..15 of every custodian's
// passphrase; it is never stored, and every buffer that held a passphrase,
// a digest, the custody key or a key schedule is wiped on every way out.
#include "custody/custodians.h"

#include <mbedtls/platform_util.h>

#include <cstring>

#include "base/bytes.h"
#include "crypto/aes_cbc.h"
#include "crypto/secret.h"
#include "storage/record_seal.h"

// A build constant shared by every installation that reads the same cak.bin:
// changing it makes every stored private exponent unreadable.
const std::array<std::uint8_t, 16> kCustodyIv = {0xF7, 0x40, 0xE6, 0xA9, 0xA6, 0x7D, 0xD2, 0x4E,
                                                 0x1D, 0xB3, 0xF8, 0x20, 0x94, 0xD9, 0xC3, 0xF7};

namespace {

constexpr int kCheckValueOffset = 16;  // digest bytes 16..19
constexpr int kAesBits = 128;

void wipe(void* p, std::size_t n) { mbedtls_platform_zeroize(p, n); }

// custody_schedule turns the custody key into the AES key schedule of the
// private exponent area and wipes it: false, with the area wiped, when no
// key can be made of it.
bool custody_schedule(AesKeySchedule& schedule, CustodyKey& custody_key, std::uint8_t* area) {
  const bool keyed = aes_set_key(schedule, custody_key.data(), kAesBits);
  custody_key.wipe();
  if (!keyed) wipe(area, ca_key::kPrivateSize);
  return keyed;
}

}  // namespace

void enrol_custodian(const std::uint8_t digest[kSha1Size], std::uint8_t* check, CustodyKey& custody_key) {
  std::memcpy(check, digest + kCheckValueOffset, ca_key::kCheckValueSize);
  xor_bytes(digest, custody_key.data(), kCustodyKeySize);
}

bool admit_custodian(const std::uint8_t digest[kSha1Size], const std::uint8_t* check, CustodyKey& custody_key) {
  if (std::memcmp(check, digest + kCheckValueOffset, ca_key::kCheckValueSize) != 0) return false;
  xor_bytes(digest, custody_key.data(), kCustodyKeySize);
  return true;
}

bool digest_among(const std::uint8_t digest[kSha1Size], const std::uint8_t* list, int count) {
  bool found = false;
  for (int i = 0; i < count; ++i) {
    std::uint8_t difference = 0;
    for (std::size_t b = 0; b < kSha1Size; ++b)
      difference |= digest[b] ^ list[static_cast<std::size_t>(i) * kSha1Size + b];
    found |= difference == 0;
  }
  return found;
}

ResultCode protect_ca_key_record(CaKeyRecord& record, CustodyKey& custody_key) {
  record.bytes[ca_key::kInUse] = 1;
  // Sealed with the private exponent in the clear, so that the seal later
  // proves the decryption (and so the custody key) right as well.
  seal_record(record.bytes.data());
  AesKeySchedule schedule;  // wipes itself on the way out
  std::uint8_t* area = &record.bytes[ca_key::kPrivate];
  if (!custody_schedule(schedule, custody_key, area)) return ResultCode::kCaKeyInvalid;
  aes_cbc_encrypt(schedule, kCustodyIv.data(), area, area, static_cast<int>(ca_key::kPrivateSize));
  return ResultCode::kSuccess;
}

ResultCode unlock_ca_key_record(CaKeyRecord& record, CustodyKey& custody_key) {
  AesKeySchedule schedule;
  std::uint8_t* area = &record.bytes[ca_key::kPrivate];
  if (!custody_schedule(schedule, custody_key, area)) return ResultCode::kCaKeyInvalid;
  aes_cbc_decrypt(schedule, kCustodyIv.data(), area, area, static_cast<int>(ca_key::kPrivateSize));
  aes_wipe(schedule);  // the schedule's work is done before the seal is checked
  if (record_seal_ok(record.bytes.data())) return ResultCode::kSuccess;
  // With the right custodians and a record changed elsewhere the area now
  // holds the real private exponent: no caller may be left holding it.
  wipe(area, ca_key::kPrivateSize);
  return ResultCode::kCaKeyInvalid;
}
