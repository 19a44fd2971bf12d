// The file and token back ends of CA key custody. Wiping the clear private
// exponent area after a signature is the handle's, whatever the back end.
#include "custody/key_back_end.h"

#include <array>
#include <cstring>

#include "crypto/rsa_keygen.h"
#include "crypto/rsa_raw.h"
#include "crypto/stack_wipe.h"
#include "keystore/ca_key_store.h"

// The exponent is read from the record's private area as n bytes, the modulus's own length, so the
// record must already be unlocked when this runs.
CryptoResult FileKeyBackEnd::sign(KeyQuestions&, const CaKeyRecord& record, const std::uint8_t* block,
                                  std::uint8_t* signature) {
  const int n = modulus_length(record);
  return rsa_crypto_result(
      rsa_raw(block, &record.bytes[ca_key::kModulus], n, &record.bytes[ca_key::kPrivate], n, signature));
}

// The bit length and public exponent must already be set in the record; the new modulus and
// private exponent are written straight into it, the exponent in clear.
CryptoResult FileKeyBackEnd::make(KeyQuestions&, CaKeyRecord& record, const CustodyKey&) {
  const CryptoResult generated = generate_rsa_key_pair(
      key_bits(record), public_exponent(record), &record.bytes[ca_key::kModulus], &record.bytes[ca_key::kPrivate]);
  // The generator's frames below this one held p, q and d.
  wipe_stack();
  return generated;
}

// Fills key_ with the logged-in session and the private key's handle, which sign and self_check
// then use.
ResultCode TokenKeyBackEnd::open(KeyQuestions& q, const CaKeyRecord& record, const CustodyKey& custody_key) {
  return open_token_key(q, record, custody_key, key_);
}

CryptoResult TokenKeyBackEnd::sign(KeyQuestions& q, const CaKeyRecord& record, const std::uint8_t* block,
                                   std::uint8_t* signature) {
  return {token_sign(q, key_, record, block, signature)};
}

// Signs a fixed block in the token and recovers it with the record's modulus, so a token key that
// doesn't pair with the record gives kCaKeyInvalid.
ResultCode TokenKeyBackEnd::self_check(KeyQuestions& q, const CaKeyRecord& record) {
  const int n = modulus_length(record);
  // Below every modulus of this length: the first byte is zero.
  std::array<std::uint8_t, ca_key::kModulusSize> block{};
  // With n = 248, byte 0 stays zero and the 247 after it become 0x5A.
  std::memset(block.data() + 1, 0x5A, static_cast<std::size_t>(n - 1));
  std::array<std::uint8_t, ca_key::kModulusSize> signature{};
  const auto size = static_cast<std::size_t>(n);
  if (const ResultCode rc = token_sign(q, key_, record, block.data(), signature.data()); rc != ResultCode::kSuccess)
    return rc;
  return signature_recovers(record, {block.data(), size}, {signature.data(), size}) ? ResultCode::kSuccess
                                                                                    : ResultCode::kCaKeyInvalid;
}

// Shares creation_ with prepare: if orphans were removed, the login and user PIN obtained here are
// reused and the operator is not asked again.
ResultCode TokenKeyBackEnd::clear_orphans(KeyQuestions& q, std::uint8_t index) {
  return clear_orphan_objects(q, index, creation_);
}

ResultCode TokenKeyBackEnd::prepare(KeyQuestions& q, std::uint8_t index) {
  const ResultCode rc = reserve_token_key(q, index, creation_);
  // Set anew on each call, so a failed prepare also revokes an earlier success.
  prepared_ = rc == ResultCode::kSuccess;
  return rc;
}

CryptoResult TokenKeyBackEnd::make(KeyQuestions& q, CaKeyRecord& record, const CustodyKey& custody_key) {
  // Without prepare, creation_ lacks the PIN length and the SO PIN that replacing the token's PINs
  // needs.
  if (!prepared_) return {ResultCode::kWriteFailed};
  return {generate_token_key(q, record, custody_key, creation_)};
}

// The handles are zeroed afterwards, so a repeated call destroys nothing more.
void TokenKeyBackEnd::discard(KeyQuestions& q) { discard_token_key(q, creation_); }
