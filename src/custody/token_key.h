// The token back end of CA key custody (ca_key_handle.h is the one way in):
// the marker that a record's private exponent area holds in place of an
// exponent, the key's CKA_ID, and the token's part in making, opening and
// signing. The record stays sealed and encrypted under the custodians' key,
// so they still gate every use.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/result_code.h"
#include "custody/custodians.h"
#include "keystore/ca_key_record.h"
#include "custody/key_questions.h"
#include "token/pkcs11_token.h"

// The last 8 bytes of the private exponent area, which a file-held key (at
// most 248 bytes long) never uses; the 248 bytes before them are zero.
inline constexpr std::size_t kTokenMarkerSize = 8;
inline constexpr std::size_t kTokenMarker = ca_key::kPrivateSize - kTokenMarkerSize;
inline constexpr std::array<std::uint8_t, kTokenMarkerSize> kTokenHeldMarker = {'P', 'K', 'C', 'S', '#', '1',
                                                                                 '1', 0x01};
static_assert(kTokenMarker == ca_key::kModulusSize);

// A key in a token of its own, whose PINs only its custodians can derive,
// has marker version 2 and, in front of the zeros, the layout version, the
// token's serial number and its label (printable ASCII, NUL-padded) and the
// length of its derived PINs. Marker
// version 1 is the shared token whose user PIN is typed at each use.
inline constexpr std::uint8_t kSharedTokenVersion = 0x01;
inline constexpr std::uint8_t kOwnTokenVersion = 0x02;
inline constexpr std::size_t kTokenVersion = 0;
inline constexpr std::size_t kTokenSerial = 1;
inline constexpr std::size_t kTokenSerialSize = 16;
inline constexpr std::size_t kTokenLabel = kTokenSerial + kTokenSerialSize;
inline constexpr std::size_t kTokenLabelSize = 32;
// The length of the derived PINs, as the token's limits allowed it.
inline constexpr std::size_t kTokenPinLength = kTokenLabel + kTokenLabelSize;
inline constexpr std::size_t kTokenFieldsEnd = kTokenPinLength + 1;
static_assert(kTokenFieldsEnd <= kTokenMarker);

// The PINs derived for a token of its own: HKDF-SHA-256 of the custody key,
// salted with the CKA_ID (RID and index), one label per PIN, one character
// of kPinAlphabet per output byte.
inline constexpr std::size_t kDerivedPinLength = 32;
inline constexpr std::size_t kMinDerivedPinLength = 16;
inline constexpr const char* kUserPinPurpose = "Sigilmaker token user PIN";
inline constexpr const char* kSoPinPurpose = "Sigilmaker token SO PIN";
inline constexpr char kPinAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static_assert(sizeof kPinAlphabet == 65);

// derive_token_pin gives the PIN of one purpose for the key of this index:
// length characters (at most 64) and a NUL. False when HKDF fails.
bool derive_token_pin(const CustodyKey& custody_key, std::uint8_t index, const char* purpose, std::size_t length,
                      TokenPin& pin);

// token_held says whether a record's clear private exponent area is a
// token's: the marker of version 1 with zeros before it, or of version 2
// with the token's version, serial number and label before the zeros.
bool token_held(const CaKeyRecord& record);

// token_key_id is the installation RID followed by the CAPK index.
TokenKeyId token_key_id(std::uint8_t index);

// A token-held key ready for use: the logged-in session and the private key.
struct TokenKey {
  TokenSession session;
  unsigned long private_key = 0;
};

// open_token_key asks for the token PIN, finds the record's key by CKA_ID
// (exactly one private and one public object) and checks that the modulus
// of each is the record's: kSuccess, kCancelled on Escape, or kCaKeyInvalid
// after one line (no token configured, a locked PIN, key not in the token,
// more than one, another modulus, a token error).
// A key of version 2 is found in its own token by the serial number, and
// logged in with the user PIN derived from custody_key: no PIN is asked.
ResultCode open_token_key(KeyQuestions& q, const CaKeyRecord& record, const CustodyKey& custody_key, TokenKey& key);

// token_sign applies the token's private key to a block of the key's
// length: kSuccess, or kCaKeyInvalid after a line naming the failing call.
ResultCode token_sign(KeyQuestions& q, TokenKey& key, const CaKeyRecord& record, const std::uint8_t* block, std::uint8_t* signature);

// Creation in the token, in two steps so that nothing is asked after
// generation: reserve_token_key logs in and makes sure no key of the
// index's CKA_ID exists (kSuccess, kCancelled, kIndexInUse, or kWriteFailed
// after a line); generate_token_key makes the pair of the record's length
// and exponent, reads its modulus and exponent back from both objects and
// has it sign a test block that the public key must give back, then writes
// the modulus into the record and marks the private exponent area
// (kSuccess, or kWriteFailed after a line naming what differed, with both
// new objects destroyed again).
struct TokenKeyCreation {
  TokenSession session;
  unsigned long public_key = 0;
  unsigned long private_key = 0;
  // The PINs as the token's administrator set them, to be replaced.
  TokenPin user_pin;
  TokenPin so_pin;
  std::size_t pin_length = kDerivedPinLength;
};
// clear_orphan_objects looks, before the login, for objects of the index's
// CKA_ID, which cak.bin (already searched) has no record of: a creation cut
// short left them. They are named, and on the operator's Y the PIN is asked
// and every object of that CKA_ID destroyed: kSuccess (none, or all
// removed), kIndexInUse on N, kCancelled, or kWriteFailed after a line.
ResultCode clear_orphan_objects(KeyQuestions& q, std::uint8_t index, TokenKeyCreation& creation);
ResultCode reserve_token_key(KeyQuestions& q, std::uint8_t index, TokenKeyCreation& creation);
// A key is made in a token of its own: reserve_token_key refuses a token
// that holds any object, cannot take a PIN of 16 characters, or has a
// protected authentication path, and asks its SO PIN too;
// generate_token_key, once the pair is checked, replaces both PINs by the
// ones derived from custody_key and writes the version, the token's serial
// number and its label into the record's area.
ResultCode generate_token_key(KeyQuestions& q, CaKeyRecord& record, const CustodyKey& custody_key, TokenKeyCreation& creation);
// discard_token_key destroys both objects of a creation whose record could not be stored.
void discard_token_key(KeyQuestions& q, TokenKeyCreation& creation);
