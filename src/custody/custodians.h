// Custodian passphrases and the protection of a CA key's private exponent:
// the XOR of the passphrases' digests is the AES-128 key of the private
// exponent area, and the record seal proves the decryption right.
#pragma once
#include <array>
#include <cstdint>

#include <mbedtls/platform_util.h>

#include "base/result_code.h"
#include "crypto/secret.h"
#include "crypto/sha1.h"
#include "keystore/ca_key_record.h"

inline constexpr int kCustodyKeySize = 16;

// The custody key: formed by the custodians, handed by reference to the one
// routine that turns it into a key schedule, and wiped there, or by its own
// destructor on every other way out. Never copied.
using CustodyKey = Secret<kCustodyKeySize>;

// The custody IV: one fixed value for every installation that reads the same
// cak.bin. Changing it makes every stored key unreadable.
extern const std::array<std::uint8_t, 16> kCustodyIv;

// The custodians' check values of one key, custodian #1 first, as the
// record keeps them; the slots of absent custodians stay zero.
using CheckValues = std::array<std::uint8_t, ca_key::kMaxCustodians * ca_key::kCheckValueSize>;

// The shortest passphrase a custodian may choose, and the longest typed
// (with its NUL).
inline constexpr int kMinPassphrase = 8;
inline constexpr int kPassphraseField = 33;

// enrol_custodian takes a new custodian's passphrase digest into the key:
// its check value goes to check (kCheckValueSize bytes), its share into the
// custody key.
void enrol_custodian(const std::uint8_t digest[kSha1Size], std::uint8_t* check, CustodyKey& custody_key);

// admit_custodian takes a custodian's passphrase digest into the custody
// key when it gives the check value at check: true; false, with nothing
// taken, when the passphrase is not the custodian's.
bool admit_custodian(const std::uint8_t digest[kSha1Size], const std::uint8_t* check, CustodyKey& custody_key);

// digest_among reports whether digest equals one of the count digests at
// list, comparing every byte of every one so that the time tells nothing.
// Equal passphrases cancel out in the custody key, so a key's custodians
// must all differ.
bool digest_among(const std::uint8_t digest[kSha1Size], const std::uint8_t* list, int count);

// protect_ca_key_record sets the in-use flag, seals the image and encrypts
// the private exponent area in place; the custody key is wiped. kSuccess, or
// kCaKeyInvalid with the area wiped when no AES key can be made of the
// custody key.
[[nodiscard]] ResultCode protect_ca_key_record(CaKeyRecord& record, CustodyKey& custody_key);

// Wipes a CA key record's private exponent area when it goes out of scope,
// so the clear exponent (after generation or unlocking) never outlives the
// operation, whichever way it ends; wipe() does it early.
class PrivateAreaWipe {
 public:
  explicit PrivateAreaWipe(CaKeyRecord& record) : record_(record) {}
  ~PrivateAreaWipe() { wipe(); }
  PrivateAreaWipe(const PrivateAreaWipe&) = delete;
  PrivateAreaWipe& operator=(const PrivateAreaWipe&) = delete;
  void wipe() { mbedtls_platform_zeroize(&record_.bytes[ca_key::kPrivate], ca_key::kPrivateSize); }

 private:
  CaKeyRecord& record_;
};

// unlock_ca_key_record decrypts the private exponent area in place and checks
// the seal: kSuccess, or kCaKeyInvalid with the area wiped (also when no AES
// key can be made of the custody key). The custody key
// is wiped; after kSuccess the caller wipes the area once the private
// exponent has served (a CaKeyHandle does).
ResultCode unlock_ca_key_record(CaKeyRecord& record, CustodyKey& custody_key);
