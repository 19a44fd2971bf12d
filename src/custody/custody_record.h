// The custody record: the 1024-byte image of one custody generation of one
// CA key, in the frame every store shares (storage/record_frame.h). It
// holds each custodian's share of the key's 32-byte secret (Shamir, any k
// of n), sealed with AES-256-GCM under a key that Argon2id derives from
// that custodian's passphrase, with the derivation's parameters and salt
// beside it. Nothing in it answers a passphrase guess more cheaply than one
// derivation: no check value, and the seal covers only what is stored. The
// manual page describes the image byte by byte; a record is never rewritten
// once appended.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/passphrase_seal.h"
#include "crypto/shamir.h"
#include "storage/record_frame.h"

namespace custody {
inline constexpr std::size_t kInUse = kInUseOffset;  // 1 byte; 0 = passed over
inline constexpr std::size_t kIndex = 1;             // 1 byte, the CAPK index
inline constexpr std::size_t kGeneration = 2;        // unsigned 32-bit LE, 1 for a key's first
inline constexpr std::size_t kNeeded = 6;            // 1 byte, k: custodians needed, 1..n
inline constexpr std::size_t kCustodians = 7;        // 1 byte, n: custodians enrolled, 1..5
inline constexpr std::size_t kKdf = 8;               // 1 byte, 2 = Argon2id
inline constexpr std::size_t kKdfVersion = 9;        // 1 byte, 0x13 = Argon2 version 1.3
inline constexpr std::size_t kMemory = 10;           // unsigned 32-bit LE, KiB
inline constexpr std::size_t kPasses = 14;           // unsigned 32-bit LE
inline constexpr std::size_t kLanes = 18;            // unsigned 32-bit LE
inline constexpr std::size_t kSalt = 22;             // 16 random bytes
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kSlots = 38;            // 5 custodian slots, #1 first
inline constexpr std::size_t kSlotSize = 84;
// Within a slot: the label, printable ASCII padded with NULs; the GCM
// nonce; the sealed share; its tag. The slots of absent custodians are zero.
inline constexpr std::size_t kSlotLabel = 0;
inline constexpr std::size_t kLabelSize = 24;
inline constexpr std::size_t kSlotNonce = 24;
inline constexpr std::size_t kSlotShare = 36;
inline constexpr std::size_t kSlotTag = 68;
inline constexpr std::size_t kUnused = 458;          // 546 bytes, zero
inline constexpr std::size_t kUnusedSize = 546;
inline constexpr std::size_t kSeal = kSealOffset;    // SHA-1 of the bytes before it
inline constexpr std::size_t kSize = kRecordSize;
inline constexpr int kMaxCustodians = kShamirMaxShares;
inline constexpr std::uint8_t kKdfArgon2id = 2;      // libargon2's number for Argon2id
inline constexpr std::uint8_t kKdfVersion13 = 0x13;
// The associated data of custodian m's seal: bytes kIndex .. kSlots - 1 of
// the record, then m as one byte, then m's label field.
inline constexpr std::size_t kAssociatedSize = (kSlots - kIndex) + 1 + kLabelSize;
// The Argon2id salt of custodian m: the record's salt, then m as one byte,
// so that one guess costs one derivation for each custodian it is tried on.
inline constexpr std::size_t kCustodianSaltSize = kSaltSize + 1;
}  // namespace custody

struct CustodyRecord {
  std::array<std::uint8_t, custody::kSize> bytes{};
};
static_assert(sizeof(CustodyRecord) == kRecordSize);
static_assert(custody::kInUse + 1 == custody::kIndex, "the fields follow the frame's in-use flag");
static_assert(custody::kSalt + custody::kSaltSize == custody::kSlots);
static_assert(custody::kSlotNonce == custody::kSlotLabel + custody::kLabelSize);
static_assert(custody::kSlotShare == custody::kSlotNonce + kGcmNonceSize);
static_assert(custody::kSlotTag == custody::kSlotShare + kShamirSecretSize);
static_assert(custody::kSlotTag + kGcmTagSize == custody::kSlotSize);
static_assert(custody::kSlots + custody::kMaxCustodians * custody::kSlotSize == custody::kUnused);
static_assert(custody::kUnused + custody::kUnusedSize == custody::kSeal, "the unused bytes reach the frame's seal");

// custody_slot is the offset of custodian number's slot (1..5).
constexpr std::size_t custody_slot(int number) {
  return custody::kSlots + custody::kSlotSize * static_cast<std::size_t>(number - 1);
}

// The 32-byte secret that custody keeps: a key's data key, or the secret
// its token PINs come from.
using CustodySecret = ShamirSecret;

// A custodian's label as text: up to 24 printable characters and a NUL.
struct CustodyLabel {
  char text[custody::kLabelSize + 1] = {};
};

// What a custody record says once read and found sound.
struct CustodyHeader {
  std::uint8_t capk_index = 0;
  std::uint32_t generation = 0;
  int needed = 0;      // k
  int custodians = 0;  // n
  Argon2Parameters kdf;
  std::array<std::uint8_t, custody::kSaltSize> salt{};
  CustodyLabel labels[custody::kMaxCustodians];  // the first n used
};

// What reading a record image found; every kind of damage has its own.
enum class CustodyCheck {
  kSound,
  kNotInUse,       // flag 0: readers pass it over
  kTruncated,      // fewer than 1024 bytes
  kSealBroken,     // the seal is not the SHA-1 of the bytes before it
  kBadGeneration,  // generation 0
  kBadQuorum,      // not 1 <= k <= n <= 5
  kBadKdf,         // not Argon2id 1.3, or parameters out of bounds
  kBadLabel,       // an enrolled custodian's label empty, unprintable or not NUL-padded
  kBadSlot,        // an absent custodian's slot not all zero
  kBadUnused,      // the unused bytes not all zero
};

// read_custody_record checks the first 1024 of size bytes at image, through
// the bounds-checked cursor, and fills header when they are sound.
CustodyCheck read_custody_record(const std::uint8_t* image, std::size_t size, CustodyHeader& header);

enum class CustodyStatus {
  kOk,
  kBadRequest,       // counts, labels, parameters or answers that cannot make or open a record
  kSamePassphrase,   // two custodians chose one passphrase (custodian names the second)
  kRandomFailed,     // the random source failed (library_code)
  kDerivationFailed, // libargon2 failed (library_code)
  kCipherFailed,     // mbed TLS's GCM failed (library_code)
  kDamaged,          // the record is not sound (check says how)
  kUnknownCustodian, // a number outside 1..n (custodian names it)
  kCustodianTwice,   // one custodian picked twice (custodian names it)
  kTooFew,           // fewer than k custodians answered
  kNotRecognized,    // custodian's passphrase did not open that custodian's share
};

struct CustodyResult {
  CustodyStatus status = CustodyStatus::kOk;
  int custodian = 0;  // the custodian concerned, 1..5, where the status names one
  int library_code = 0;
  CustodyCheck check = CustodyCheck::kSound;
  bool ok() const { return status == CustodyStatus::kOk; }
};

// One custodian of a new generation: the label (1..24 printable ASCII
// characters) and the passphrase, as typed.
struct CustodianEnrolment {
  std::string_view label;
  std::string_view passphrase;
};

// What a new generation is made of; enrolments[m - 1] is custodian m.
struct CustodyRequest {
  std::uint8_t capk_index = 0;
  std::uint32_t generation = 1;
  int needed = 1;
  Argon2Parameters kdf = kArgon2Defaults;
  std::span<const CustodianEnrolment> enrolments;
};

// make_custody_record shares secret among the request's custodians and
// builds their sealed, in-use record with a fresh salt and nonces: kOk;
// kBadRequest (custodian names one whose label is refused); kSamePassphrase;
// kRandomFailed, kDerivationFailed, kCipherFailed. On any failure the record
// is all zeros. Each custodian costs one derivation.
CustodyResult make_custody_record(const CustodyRequest& request, const CustodySecret& secret, CustodyRecord& record);

// open_custodian_share takes custodian number's share out of a sound
// record with the passphrase: kOk; kNotRecognized; kDamaged;
// kUnknownCustodian. share is wiped unless kOk. Costs one derivation.
CustodyResult open_custodian_share(const CustodyRecord& record, int number, std::string_view passphrase,
                                   ShamirShare& share);

// One custodian's answer when a key is opened.
struct CustodianAnswer {
  int number = 0;  // 1..n
  std::string_view passphrase;
};

// open_custody_record gives back the secret from k to n custodians'
// answers: kOk; kDamaged; kTooFew or kBadRequest (more than n) and
// kUnknownCustodian, kCustodianTwice before any derivation; kNotRecognized
// naming the first custodian whose passphrase did not open the share.
// secret is wiped unless kOk.
CustodyResult open_custody_record(const CustodyRecord& record, std::span<const CustodianAnswer> answers,
                                  CustodySecret& secret);
