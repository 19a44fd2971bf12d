// Custodian passphrases and the protection of a CA key's private exponent:
// the XOR of the passphrases' digests is the AES-128 key of the private
// exponent area, and the record seal proves the decryption right.
#pragma once
#include <array>
#include <cstdint>

#include <mbedtls/platform_util.h>

#include "base/operator.h"
#include "base/result_code.h"
#include "crypto/secret.h"
#include "crypto/sha1.h"
#include "keystore/ca_key_record.h"
#include "storage/journal_events.h"

inline constexpr int kCustodyKeySize = 16;

// The custody key: formed by the custodians, handed by reference to the one
// routine that turns it into a key schedule, and wiped there, or by its own
// destructor on every other way out. Never copied.
using CustodyKey = Secret<kCustodyKeySize>;

// The custody IV: one fixed value for every installation that reads the same
// cak.bin. Changing it makes every stored key unreadable.
extern const std::array<std::uint8_t, 16> kCustodyIv;

enum class CustodyMode { kEnrol, kVerify };

// The custodians' check values of one key, custodian #1 first, as the
// record keeps them; the slots of absent custodians stay zero.
using CheckValues = std::array<std::uint8_t, ca_key::kMaxCustodians * ca_key::kCheckValueSize>;

// read_passphrase asks custodian k for a passphrase of 8 to 32 characters
// and digests it: kSuccess, or kCancelled on Escape. A passphrase whose
// digest is one of the used_count digests at used (20 bytes each) is
// refused and asked again. With confirm (enrolment), the passphrase is
// asked a second time ("Custodian #k - Confirm passphrase"), and both are
// asked again when the two differ.
ResultCode read_passphrase(Operator& op, int k, std::uint8_t digest[kSha1Size], const std::uint8_t* used = nullptr,
                           int used_count = 0, bool confirm = false);

// collect_custodians asks every custodian of the record and forms the custody
// key; in enrolment mode it stores the check values and refuses a passphrase
// that an earlier custodian of the key already gave, in verification mode it
// compares them, and each passphrase not recognized gets a
// passphrase_rejected entry in the journal. kSuccess, kCancelled on Escape,
// kCaKeyInvalid when the record claims more than 5 custodians, kWriteFailed
// when the journal cannot take a rejection.
ResultCode collect_custodians(Operator& op, CaKeyRecord& record, CustodyMode mode, CustodyKey& custody_key);

// enrol_custodians is the enrolment of collect_custodians for a key that has
// no record yet: the check values of the custodians go to check_values.
// kSuccess, kCancelled on Escape, kCaKeyInvalid for more than 5 custodians.
ResultCode enrol_custodians(Operator& op, int custodians, CheckValues& check_values, CustodyKey& custody_key);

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
