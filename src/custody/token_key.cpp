// CA keys held by a PKCS#11 token: creation, the checks before use, and
// signing, for the CA key handle.
#include "custody/token_key.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "base/hex_text.h"
#include "base/installation.h"
#include "console/field_input.h"
#include "console/terminal.h"
#include "custody/ca_key_handle.h"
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

namespace {

// find_single finds the one private (or public) key object of the CKA_ID:
// kSuccess with handle 0 when there is none, or kCaKeyInvalid after a line
// when the token fails or holds more than one, since which of them the
// record means could not be told.
ResultCode find_single(TokenSession& session, bool private_key, const TokenKeyId& id, unsigned long& handle) {
  std::size_t count = 0;
  if (!session.count_keys(private_key, id, handle, count)) {
    session.report();
    return ResultCode::kCaKeyInvalid;
  }
  if (count <= 1) return ResultCode::kSuccess;
  char id_hex[2 * kTokenKeyIdSize + 1];
  id_text(id, id_hex);
  con_printf("\n>>>> The token holds %zu%s %s key objects with CKA_ID %s", count,
             count == TokenSession::kMaxCounted ? " or more" : "", private_key ? "private" : "public", id_hex);
  return ResultCode::kCaKeyInvalid;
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
  if (const ResultCode rc = find_single(key.session, true, id, key.private_key); rc != ResultCode::kSuccess) return rc;
  if (const ResultCode rc = find_single(key.session, false, id, public_key); rc != ResultCode::kSuccess) return rc;
  if (key.private_key == 0 || public_key == 0) {
    con_printf("\n>>>> CA key not found in the token (CKA_ID %s)", id_hex);
    return ResultCode::kCaKeyInvalid;
  }
  // The private object is the one that signs: its own modulus must be the
  // record's, whatever the public object says.
  struct Object {
    unsigned long handle;
    const char* name;
  } const objects[] = {{public_key, "public"}, {key.private_key, "private"}};
  for (const Object& object : objects) {
    bool matches = false;
    if (!modulus_matches(key.session, object.handle, record, matches)) {
      key.session.report();
      return ResultCode::kCaKeyInvalid;
    }
    if (!matches) {
      con_printf("\n>>>> The token's %s key object (CKA_ID %s) has another modulus", object.name, id_hex);
      return ResultCode::kCaKeyInvalid;
    }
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

ResultCode clear_orphan_objects(std::uint8_t index, TokenKeyCreation& creation) {
  const TokenKeyId id = token_key_id(index);
  constexpr std::size_t kMostObjects = 16;
  unsigned long handles[kMostObjects] = {};
  std::size_t count = 0;
  // Before the login only public objects show; a creation that was cut
  // short leaves its public key object at least.
  if (!creation.session.is_open() && !creation.session.open()) {
    creation.session.report();
    return ResultCode::kWriteFailed;
  }
  if (!creation.session.find_objects(id, handles, kMostObjects, count)) {
    creation.session.report();
    return ResultCode::kWriteFailed;
  }
  if (count == 0) return ResultCode::kSuccess;
  char id_hex[2 * kTokenKeyIdSize + 1];
  id_text(id, id_hex);
  con_printf("\n>>>> The token holds objects with CKA_ID %s and cak.bin no record of them: left by an interrupted "
             "creation",
             id_hex);
  if (ask_choice("\nRemove them (Y/N)?", "YN") != 'Y') return ResultCode::kIndexInUse;
  if (const ResultCode rc = token_login(creation.session, ResultCode::kWriteFailed, index, note_pin_rejected);
      rc != ResultCode::kSuccess)
    return rc;
  if (!creation.session.find_objects(id, handles, kMostObjects, count)) {
    creation.session.report();
    return ResultCode::kWriteFailed;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!creation.session.destroy(handles[i])) {
      creation.session.report();
      return ResultCode::kWriteFailed;
    }
  }
  con_printf("\n>>>> %zu objects removed", count);
  return ResultCode::kSuccess;
}

ResultCode reserve_token_key(std::uint8_t index, TokenKeyCreation& creation) {
  if (!creation.session.logged_in()) {
    if (const ResultCode rc = token_login(creation.session, ResultCode::kWriteFailed, index, note_pin_rejected);
        rc != ResultCode::kSuccess)
      return rc;
  }
  const TokenKeyId id = token_key_id(index);
  unsigned long private_key = 0;
  unsigned long public_key = 0;
  if (!creation.session.find_key(true, id, private_key) || !creation.session.find_key(false, id, public_key)) {
    creation.session.report();
    return ResultCode::kWriteFailed;
  }
  return private_key != 0 || public_key != 0 ? ResultCode::kIndexInUse : ResultCode::kSuccess;
}

namespace {

// made_as_asked reads the new pair back from both of its objects and has
// the private one sign a test block, which the public key must give back:
// true, or false after a line naming the first thing that differs from
// what the record asked. The record gets the modulus read back.
bool made_as_asked(CaKeyRecord& record, TokenKeyCreation& creation) {
  const auto n = static_cast<std::size_t>(modulus_length(record));
  const std::uint32_t e = public_exponent(record);
  std::array<std::uint8_t, kModulusReadSize> modulus{};
  std::array<std::uint8_t, kModulusReadSize> private_modulus{};
  std::array<std::uint8_t, 16> exponent{};
  std::size_t length = 0;
  std::size_t private_length = 0;
  std::size_t exponent_length = 0;
  const char* what = "\n>>>> The token made another key than asked: ";
  if (!creation.session.read_modulus(creation.public_key, modulus.data(), modulus.size(), length) ||
      !creation.session.read_modulus(creation.private_key, private_modulus.data(), private_modulus.size(),
                                     private_length)) {
    creation.session.report();
    return false;
  }
  if (length != n) {
    con_printf("%smodulus of %zu bytes instead of %zu", what, length, n);
    return false;
  }
  if (private_length != length || std::memcmp(modulus.data(), private_modulus.data(), length) != 0) {
    con_printf("%sthe private key object's modulus is not the public one's", what);
    return false;
  }
  const unsigned long objects[] = {creation.public_key, creation.private_key};
  for (const unsigned long object : objects) {
    if (!creation.session.read_exponent(object, exponent.data(), exponent.size(), exponent_length)) {
      creation.session.report();
      return false;
    }
    // Leading zero bytes aside, the exponent must fit 32 bits and be e.
    std::size_t first = 0;
    while (first < exponent_length && exponent[first] == 0) ++first;
    std::uint64_t value = 0;
    for (std::size_t i = first; i < exponent_length && i < first + 5; ++i) value = value << 8 | exponent[i];
    if (exponent_length - first > 4) {
      con_printf("%spublic exponent of %zu bytes instead of %u", what, exponent_length - first, static_cast<unsigned>(e));
      return false;
    }
    if (value != e) {
      con_printf("%spublic exponent %llu instead of %u", what, static_cast<unsigned long long>(value),
                 static_cast<unsigned>(e));
      return false;
    }
  }
  std::memset(&record.bytes[ca_key::kModulus], 0, ca_key::kModulusSize);
  std::memcpy(&record.bytes[ca_key::kModulus], modulus.data(), n);
  // Below every modulus of this length: the first byte is zero.
  std::array<std::uint8_t, ca_key::kModulusSize> block{};
  std::memset(block.data() + 1, 0xA5, n - 1);
  std::array<std::uint8_t, ca_key::kModulusSize> signature{};
  if (!creation.session.sign_raw(creation.private_key, block.data(), n, signature.data())) {
    creation.session.report();
    return false;
  }
  if (!signature_recovers(record, {block.data(), n}, {signature.data(), n})) {
    con_printf("%sits test signature does not verify under the modulus read back", what);
    return false;
  }
  return true;
}

}  // namespace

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
  if (!made_as_asked(record, creation)) {
    discard_token_key(creation);
    return ResultCode::kWriteFailed;
  }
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
