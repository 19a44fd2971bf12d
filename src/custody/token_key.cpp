// CA keys held by a PKCS#11 token: creation, the checks before use, and
// signing, for the CA key handle.
#include "custody/token_key.h"

#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "base/hex_text.h"
#include "base/installation.h"
#include "keystore/ca_key_store.h"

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
  const std::uint8_t* marker = area + kTokenMarker;
  if (std::memcmp(marker, kTokenHeldMarker.data(), kTokenMarkerSize - 1) != 0) return false;
  const std::uint8_t version = marker[kTokenMarkerSize - 1];
  std::size_t zeros_from = 0;
  if (version == kOwnTokenVersion) {
    if (area[kTokenVersion] != kOwnTokenVersion) return false;
    zeros_from = kTokenFieldsEnd;
  } else if (version != kSharedTokenVersion) {
    return false;
  }
  for (std::size_t i = zeros_from; i < kTokenMarker; ++i)
    if (area[i] != 0) return false;
  return true;
}

bool derive_token_pin(const CustodyKey& custody_key, std::uint8_t index, const char* purpose, std::size_t length,
                      TokenPin& pin) {
  pin.wipe();
  if (length == 0 || length >= TokenPin::size()) return false;
  const TokenKeyId salt = token_key_id(index);
  Secret<TokenPin::size()> okm;
  const int rc = mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), salt.data(), salt.size(),
                              custody_key.data(), custody_key.size(), reinterpret_cast<const unsigned char*>(purpose),
                              std::strlen(purpose), okm.data(), length);
  if (rc != 0) return false;
  // 64 characters: each byte's low six bits pick one, evenly.
  for (std::size_t i = 0; i < length; ++i) pin.data()[i] = static_cast<std::uint8_t>(kPinAlphabet[okm.data()[i] & 0x3F]);
  pin.data()[length] = 0;
  return true;
}

TokenKeyId token_key_id(std::uint8_t index) {
  TokenKeyId id{};
  const Rid& rid = installation_rid();
  std::memcpy(id.data(), rid.data(), rid.size());
  id[rid.size()] = index;
  return id;
}


namespace {

// area_text copies a NUL-padded text of the record's area.
template <std::size_t N>
void area_text(const std::uint8_t* from, char (&out)[N + 1]) {
  std::memcpy(out, from, N);
  out[N] = '\0';
}

// login_own_token finds the key's own token by the serial number in the
// record and logs in with the user PIN derived for it: kSuccess, or
// kCaKeyInvalid after a line (token absent, PIN locked or not taken).
ResultCode login_own_token(KeyQuestions& q, const std::uint8_t* area, std::uint8_t index, const CustodyKey& custody_key,
                           TokenSession& session) {
  char serial[kTokenSerialSize + 1];
  char label[kTokenLabelSize + 1];
  area_text<kTokenSerialSize>(area + kTokenSerial, serial);
  area_text<kTokenLabelSize>(area + kTokenLabel, label);
  unsigned long slot = 0;
  if (!find_token_by_serial(serial, slot)) {
    out_printf(q.screen(), "\n>>>> The token of this CA key (\"%s\", serial number %s) is not present", label, serial);
    return ResultCode::kCaKeyInvalid;
  }
  if (!session.open_on(slot)) {
    session.report(q.screen());
    return ResultCode::kCaKeyInvalid;
  }
  if (const ResultCode rc = check_pin_state(q.screen(), session, ResultCode::kCaKeyInvalid); rc != ResultCode::kSuccess) return rc;
  TokenPin pin;
  if (!derive_token_pin(custody_key, index, kUserPinPurpose, area[kTokenPinLength], pin)) {
    out_printf(q.screen(), "\n>>>> The token PIN could not be derived");
    return ResultCode::kCaKeyInvalid;
  }
  const char* text = reinterpret_cast<const char*>(pin.data());
  if (session.login(text, std::strlen(text)) != 0) {
    session.report(q.screen());
    return ResultCode::kCaKeyInvalid;
  }
  return ResultCode::kSuccess;
}

// find_single finds the one private (or public) key object of the CKA_ID:
// kSuccess with handle 0 when there is none, or kCaKeyInvalid after a line
// when the token fails or holds more than one, since which of them the
// record means could not be told.
ResultCode find_single(KeyQuestions& q, TokenSession& session, bool private_key, const TokenKeyId& id, unsigned long& handle) {
  std::size_t count = 0;
  if (!session.count_keys(private_key, id, handle, count)) {
    session.report(q.screen());
    return ResultCode::kCaKeyInvalid;
  }
  if (count <= 1) return ResultCode::kSuccess;
  char id_hex[2 * kTokenKeyIdSize + 1];
  id_text(id, id_hex);
  out_printf(q.screen(), "\n>>>> The token holds %zu%s %s key objects with CKA_ID %s", count,
             count == TokenSession::kMaxCounted ? " or more" : "", private_key ? "private" : "public", id_hex);
  return ResultCode::kCaKeyInvalid;
}

}  // namespace

ResultCode open_token_key(KeyQuestions& q, const CaKeyRecord& record, const CustodyKey& custody_key, TokenKey& key) {
  const std::uint8_t index = record.bytes[ca_key::kIndex];
  const TokenKeyId id = token_key_id(index);
  char id_hex[2 * kTokenKeyIdSize + 1];
  id_text(id, id_hex);
  if (!token_configured()) {
    out_printf(q.screen(), "\n>>>> CA key held by a PKCS#11 token (CKA_ID %s); no token configured", id_hex);
    return ResultCode::kCaKeyInvalid;
  }
  const std::uint8_t* area = &record.bytes[ca_key::kPrivate];
  if (area[kTokenMarker + kTokenMarkerSize - 1] == kOwnTokenVersion) {
    if (const ResultCode rc = login_own_token(q, area, index, custody_key, key.session); rc != ResultCode::kSuccess)
      return rc;
  } else if (const ResultCode rc = q.token_pin(key.session, ResultCode::kCaKeyInvalid, index, nullptr);
             rc != ResultCode::kSuccess) {
    return rc;
  }
  unsigned long public_key = 0;
  if (const ResultCode rc = find_single(q, key.session, true, id, key.private_key); rc != ResultCode::kSuccess) return rc;
  if (const ResultCode rc = find_single(q, key.session, false, id, public_key); rc != ResultCode::kSuccess) return rc;
  if (key.private_key == 0 || public_key == 0) {
    out_printf(q.screen(), "\n>>>> CA key not found in the token (CKA_ID %s)", id_hex);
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
      key.session.report(q.screen());
      return ResultCode::kCaKeyInvalid;
    }
    if (!matches) {
      out_printf(q.screen(), "\n>>>> The token's %s key object (CKA_ID %s) has another modulus", object.name, id_hex);
      return ResultCode::kCaKeyInvalid;
    }
  }
  return ResultCode::kSuccess;
}

ResultCode token_sign(KeyQuestions& q, TokenKey& key, const CaKeyRecord& record, const std::uint8_t* block, std::uint8_t* signature) {
  const auto n = static_cast<std::size_t>(modulus_length(record));
  if (!key.session.sign_raw(key.private_key, block, n, signature)) {
    key.session.report(q.screen());
    return ResultCode::kCaKeyInvalid;
  }
  return ResultCode::kSuccess;
}

ResultCode clear_orphan_objects(KeyQuestions& q, std::uint8_t index, TokenKeyCreation& creation) {
  const TokenKeyId id = token_key_id(index);
  constexpr std::size_t kMostObjects = 16;
  unsigned long handles[kMostObjects] = {};
  std::size_t count = 0;
  // Before the login only public objects show; a creation that was cut
  // short leaves its public key object at least.
  if (!creation.session.is_open() && !creation.session.open()) {
    creation.session.report(q.screen());
    return ResultCode::kWriteFailed;
  }
  if (!creation.session.find_objects(id, handles, kMostObjects, count)) {
    creation.session.report(q.screen());
    return ResultCode::kWriteFailed;
  }
  if (count == 0) return ResultCode::kSuccess;
  char id_hex[2 * kTokenKeyIdSize + 1];
  id_text(id, id_hex);
  out_printf(q.screen(), "\n>>>> The token holds objects with CKA_ID %s and cak.bin no record of them: left by an interrupted "
             "creation",
             id_hex);
  if (!q.remove_orphans()) return ResultCode::kIndexInUse;
  // The PIN is kept for the creation that follows, which replaces it.
  if (const ResultCode rc =
          q.token_pin(creation.session, ResultCode::kWriteFailed, index, &creation.user_pin);
      rc != ResultCode::kSuccess)
    return rc;
  if (!creation.session.find_objects(id, handles, kMostObjects, count)) {
    creation.session.report(q.screen());
    return ResultCode::kWriteFailed;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!creation.session.destroy(handles[i])) {
      creation.session.report(q.screen());
      return ResultCode::kWriteFailed;
    }
  }
  out_printf(q.screen(), "\n>>>> %zu objects removed", count);
  return ResultCode::kSuccess;
}

ResultCode reserve_token_key(KeyQuestions& q, std::uint8_t index, TokenKeyCreation& creation) {
  TokenPinLimits limits;
  if (!token_pin_limits(limits)) {
    out_printf(q.screen(), "\n>>>> C_GetTokenInfo failed: the token's PIN lengths are unknown");
    return ResultCode::kWriteFailed;
  }
  // A PIN typed on the token's own pad could not be replaced by one that
  // only the custodians can derive.
  if (limits.protected_path) {
    out_printf(q.screen(), "\n>>>> The token has a protected authentication path: its PINs cannot be derived from the custodians'");
    return ResultCode::kWriteFailed;
  }
  if (limits.max_length < kMinDerivedPinLength) {
    out_printf(q.screen(), "\n>>>> The token takes PINs of at most %lu characters: a CA key needs at least %zu",
               limits.max_length, kMinDerivedPinLength);
    return ResultCode::kWriteFailed;
  }
  creation.pin_length = std::min<std::size_t>(kDerivedPinLength, limits.max_length);
  if (limits.min_length > creation.pin_length) creation.pin_length = std::min<std::size_t>(limits.min_length, 64);
  if (!creation.session.logged_in()) {
    if (const ResultCode rc = q.token_pin(creation.session, ResultCode::kWriteFailed, index, &creation.user_pin);
        rc != ResultCode::kSuccess)
      return rc;
  }
  const TokenKeyId id = token_key_id(index);
  unsigned long private_key = 0;
  unsigned long public_key = 0;
  if (!creation.session.find_key(true, id, private_key) || !creation.session.find_key(false, id, public_key)) {
    creation.session.report(q.screen());
    return ResultCode::kWriteFailed;
  }
  if (private_key != 0 || public_key != 0) return ResultCode::kIndexInUse;
  bool any = false;
  if (!creation.session.holds_objects(any)) {
    creation.session.report(q.screen());
    return ResultCode::kWriteFailed;
  }
  // Its PINs will be the key's alone: another object would go with them.
  if (any) {
    out_printf(q.screen(), "\n>>>> The token \"%s\" holds objects already: a CA key needs a token of its own", token_label());
    return ResultCode::kWriteFailed;
  }
  return q.token_so_pin(creation.session, ResultCode::kWriteFailed, creation.user_pin, creation.so_pin);
}

namespace {

// made_as_asked reads the new pair back from both of its objects and has
// the private one sign a test block, which the public key must give back:
// true, or false after a line naming the first thing that differs from
// what the record asked. The record gets the modulus read back.
bool made_as_asked(KeyQuestions& q, CaKeyRecord& record, TokenKeyCreation& creation) {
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
    creation.session.report(q.screen());
    return false;
  }
  if (length != n) {
    out_printf(q.screen(), "%smodulus of %zu bytes instead of %zu", what, length, n);
    return false;
  }
  if (private_length != length || std::memcmp(modulus.data(), private_modulus.data(), length) != 0) {
    out_printf(q.screen(), "%sthe private key object's modulus is not the public one's", what);
    return false;
  }
  const unsigned long objects[] = {creation.public_key, creation.private_key};
  for (const unsigned long object : objects) {
    if (!creation.session.read_exponent(object, exponent.data(), exponent.size(), exponent_length)) {
      creation.session.report(q.screen());
      return false;
    }
    // Leading zero bytes aside, the exponent must fit 32 bits and be e.
    std::size_t first = 0;
    while (first < exponent_length && exponent[first] == 0) ++first;
    std::uint64_t value = 0;
    for (std::size_t i = first; i < exponent_length && i < first + 5; ++i) value = value << 8 | exponent[i];
    if (exponent_length - first > 4) {
      out_printf(q.screen(), "%spublic exponent of %zu bytes instead of %u", what, exponent_length - first, static_cast<unsigned>(e));
      return false;
    }
    if (value != e) {
      out_printf(q.screen(), "%spublic exponent %llu instead of %u", what, static_cast<unsigned long long>(value),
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
    creation.session.report(q.screen());
    return false;
  }
  if (!signature_recovers(record, {block.data(), n}, {signature.data(), n})) {
    out_printf(q.screen(), "%sits test signature does not verify under the modulus read back", what);
    return false;
  }
  return true;
}

}  // namespace

namespace {

// replace_pins sets both of the token's PINs to the ones derived for the
// key, the user's first, and logs the user back in with the new one: false
// after a line.
bool replace_pins(KeyQuestions& q, std::uint8_t index, const CustodyKey& custody_key, TokenKeyCreation& creation) {
  TokenPin user;
  TokenPin so;
  if (!derive_token_pin(custody_key, index, kUserPinPurpose, creation.pin_length, user) ||
      !derive_token_pin(custody_key, index, kSoPinPurpose, creation.pin_length, so)) {
    out_printf(q.screen(), "\n>>>> The token PINs could not be derived");
    return false;
  }
  const char* old_user = reinterpret_cast<const char*>(creation.user_pin.data());
  const char* old_so = reinterpret_cast<const char*>(creation.so_pin.data());
  const char* new_user = reinterpret_cast<const char*>(user.data());
  const char* new_so = reinterpret_cast<const char*>(so.data());
  TokenSession& session = creation.session;
  bool done = session.set_pin(old_user, std::strlen(old_user), new_user, std::strlen(new_user));
  if (done) {
    session.logout();
    done = session.login_so(old_so, std::strlen(old_so)) == 0 &&
           session.set_pin(old_so, std::strlen(old_so), new_so, std::strlen(new_so));
    session.logout();
  }
  // Logged in again, the user can still destroy the pair if its record fails.
  const bool back = session.login(new_user, std::strlen(new_user)) == 0 ||
                    session.login(old_user, std::strlen(old_user)) == 0;
  creation.user_pin.wipe();
  creation.so_pin.wipe();
  if (!done) session.report(q.screen());
  return done && back;
}

}  // namespace

ResultCode generate_token_key(KeyQuestions& q, CaKeyRecord& record, const CustodyKey& custody_key, TokenKeyCreation& creation) {
  const std::uint8_t index = record.bytes[ca_key::kIndex];
  const TokenKeyId id = token_key_id(index);
  char id_hex[2 * kTokenKeyIdSize + 1];
  id_text(id, id_hex);
  char label[48];
  std::snprintf(label, sizeof label, "Sigilmaker CA key %.10s index %.2s", id_hex, id_hex + 10);
  if (!creation.session.generate(key_bits(record), public_exponent(record), id, label, creation.public_key,
                                 creation.private_key)) {
    creation.session.report(q.screen());
    return ResultCode::kWriteFailed;
  }
  if (!made_as_asked(q, record, creation) || !replace_pins(q, index, custody_key, creation)) {
    discard_token_key(q, creation);
    return ResultCode::kWriteFailed;
  }
  std::uint8_t* area = &record.bytes[ca_key::kPrivate];
  std::memset(area, 0, ca_key::kPrivateSize);
  area[kTokenVersion] = kOwnTokenVersion;
  std::memcpy(area + kTokenSerial, token_serial(), std::min(std::strlen(token_serial()), kTokenSerialSize));
  std::memcpy(area + kTokenLabel, token_label(), std::min(std::strlen(token_label()), kTokenLabelSize));
  std::memcpy(area + kTokenMarker, kTokenHeldMarker.data(), kTokenMarkerSize);
  area[kTokenPinLength] = static_cast<std::uint8_t>(creation.pin_length);
  area[kTokenMarker + kTokenMarkerSize - 1] = kOwnTokenVersion;
  return ResultCode::kSuccess;
}

void discard_token_key(KeyQuestions& q, TokenKeyCreation& creation) {
  if (creation.private_key != 0 && !creation.session.destroy(creation.private_key)) creation.session.report(q.screen());
  if (creation.public_key != 0 && !creation.session.destroy(creation.public_key)) creation.session.report(q.screen());
  creation.private_key = 0;
  creation.public_key = 0;
}
