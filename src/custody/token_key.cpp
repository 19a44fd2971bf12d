// CA keys held by a PKCS#11 token: creation, the checks before use, and
// signing, for the CA key handle.
#include "custody/token_key.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "base/hex_text.h"
#include "base/installation.h"
#include "console/terminal.h"
#include "storage/journal.h"

namespace {

// A modulus read back may be at most this long; a CA key is at most 248 bytes.
constexpr std::size_t kModulusReadSize = 512;

// id_text writes the CKA_ID as 12 hexadecimal digits.
void id_text(const TokenKeyId& id, char (&text)[2 * kTokenKeyIdSize + 1]) {
  hex_encode(text, id.data(), static_cast<int>(id.size()));
  text[2 * kTokenKeyIdSize] = '\0';
}

// modulus_matches compares the token's modulus of key with the record's.
bool modulus_matches(TokenSession& session, unsigned long key, const CaKeyRecord& record, bool& matches) {
  std::array<std::uint8_t, kModulusReadSize> modulus{};
  std::size_t length = 0;
  if (!session.read_modulus(key, modulus.data(), modulus.size(), length)) return false;
  const auto n = static_cast<std::size_t>(modulus_length(record));
  matches = key_bits_valid(record) && length == n &&
            std::memcmp(modulus.data(), &record.bytes[ca_key::kModulus], n) == 0;
  return true;
}

}  // namespace

bool token_held(const CaKeyRecord& record) {
  const std::uint8_t* area = &record.bytes[ca_key::kPrivate];
  for (std::size_t i = 0; i < kTokenMarker; ++i)
    if (area[i] != 0) return false;
  return std::memcmp(area + kTokenMarker, kTokenHeldMarker.data(), kTokenMarkerSize) == 0;
}

TokenKeyId token_key_id(std::uint8_t index) {
  TokenKeyId id{};
  const Rid& rid = installation_rid();
  std::memcpy(id.data(), rid.data(), rid.size());
  id[rid.size()] = index;
  return id;
}

namespace {

// note_pin_rejected writes the journal's entry for a PIN the token refused.
ResultCode note_pin_rejected(std::uint8_t index) {
  JournalFields fields;
  fields.hex("index", &index, 1);
  return journal_note(kPinRejectedEvent, ResultCode::kSuccess, fields);
}

}  // namespace

ResultCode open_token_key(const CaKeyRecord& record, TokenKey& key) {
  const TokenKeyId id = token_key_id(record.bytes[ca_key::kIndex]);
  char id_hex[2 * kTokenKeyIdSize + 1];
  id_text(id, id_hex);
  if (!token_configured()) {
    con_printf("\n>>>> CA key held by a PKCS#11 token (CKA_ID %s); no token configured", id_hex);
    return ResultCode::kCaKeyInvalid;
  }
  if (const ResultCode rc = token_login(key.session, ResultCode::kCaKeyInvalid, record.bytes[ca_key::kIndex], note_pin_rejected); rc != ResultCode::kSuccess) return rc;
  unsigned long public_key = 0;
  if (!key.session.find_key(true, id, key.private_key) || !key.session.find_key(false, id, public_key)) {
    key.session.report();
    return ResultCode::kCaKeyInvalid;
  }
  if (key.private_key == 0 || public_key == 0) {
    con_printf("\n>>>> CA key not found in the token (CKA_ID %s)", id_hex);
    return ResultCode::kCaKeyInvalid;
  }
  bool matches = false;
  if (!modulus_matches(key.session, public_key, record, matches)) {
    key.session.report();
    return ResultCode::kCaKeyInvalid;
  }
  if (!matches) {
    con_printf("\n>>>> The token's key (CKA_ID %s) has another modulus", id_hex);
    return ResultCode::kCaKeyInvalid;
  }
  return ResultCode::kSuccess;
}

ResultCode token_sign(TokenKey& key, const CaKeyRecord& record, const std::uint8_t* block, std::uint8_t* signature) {
  const auto n = static_cast<std::size_t>(modulus_length(record));
  if (!key.session.sign_raw(key.private_key, block, n, signature)) {
    key.session.report();
    return ResultCode::kCaKeyInvalid;
  }
  return ResultCode::kSuccess;
}

ResultCode reserve_token_key(std::uint8_t index, TokenKeyCreation& creation) {
  if (const ResultCode rc = token_login(creation.session, ResultCode::kWriteFailed, index, note_pin_rejected); rc != ResultCode::kSuccess) return rc;
  const TokenKeyId id = token_key_id(index);
  unsigned long private_key = 0;
  unsigned long public_key = 0;
  if (!creation.session.find_key(true, id, private_key) || !creation.session.find_key(false, id, public_key)) {
    creation.session.report();
    return ResultCode::kWriteFailed;
  }
  return private_key != 0 || public_key != 0 ? ResultCode::kIndexInUse : ResultCode::kSuccess;
}

ResultCode generate_token_key(CaKeyRecord& record, TokenKeyCreation& creation) {
  const TokenKeyId id = token_key_id(record.bytes[ca_key::kIndex]);
  char id_hex[2 * kTokenKeyIdSize + 1];
  id_text(id, id_hex);
  char label[48];
  std::snprintf(label, sizeof label, "Sigilmaker CA key %.10s index %.2s", id_hex, id_hex + 10);
  if (!creation.session.generate(key_bits(record), public_exponent(record), id, label, creation.public_key,
                                 creation.private_key)) {
    creation.session.report();
    return ResultCode::kWriteFailed;
  }
  std::array<std::uint8_t, kModulusReadSize> modulus{};
  std::size_t length = 0;
  if (!creation.session.read_modulus(creation.public_key, modulus.data(), modulus.size(), length)) {
    creation.session.report();
    discard_token_key(creation);
    return ResultCode::kWriteFailed;
  }
  const auto n = static_cast<std::size_t>(modulus_length(record));
  if (length != n) {
    con_printf("\n>>>> The token made a modulus of %zu bytes instead of %zu", length, n);
    discard_token_key(creation);
    return ResultCode::kWriteFailed;
  }
  std::memset(&record.bytes[ca_key::kModulus], 0, ca_key::kModulusSize);
  std::memcpy(&record.bytes[ca_key::kModulus], modulus.data(), n);
  std::uint8_t* area = &record.bytes[ca_key::kPrivate];
  std::memset(area, 0, ca_key::kPrivateSize);
  std::memcpy(area + kTokenMarker, kTokenHeldMarker.data(), kTokenMarkerSize);
  return ResultCode::kSuccess;
}

void discard_token_key(TokenKeyCreation& creation) {
  if (creation.private_key != 0 && !creation.session.destroy(creation.private_key)) creation.session.report();
  if (creation.public_key != 0 && !creation.session.destroy(creation.public_key)) creation.session.report();
  creation.private_key = 0;
  creation.public_key = 0;
}
