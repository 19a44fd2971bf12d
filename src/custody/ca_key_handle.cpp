// CA key custody behind one handle: the custodians unlock, then the record's
// decrypted exponent or the token signs. The stack under a key operation is
// cleared as soon as it returns, and the clear area as soon as it has served.
#include "custody/ca_key_handle.h"

#include <array>
#include <cstring>

#include "base/bytes.h"
#include "crypto/rsa_keygen.h"
#include "crypto/rsa_raw.h"
#include "crypto/stack_wipe.h"
#include "token/pkcs11_token.h"

ResultCode CaKeyHandle::unlock() {
  unlocked_ = false;
  CustodyKey custody_key;
  if (const ResultCode rc = collect_custodians(op_, record_, CustodyMode::kVerify, custody_key); rc != ResultCode::kSuccess)
    return rc;
  // A key in a token of its own logs in with a PIN derived from the custody
  // key, which the decryption wipes.
  CustodyKey pin_key;
  std::memcpy(pin_key.data(), custody_key.data(), pin_key.size());
  const ResultCode rc = unlock_ca_key_record(record_, custody_key);
  // The decryption's frames below this one held the clear private exponent.
  wipe_stack();
  if (rc != ResultCode::kSuccess) return rc;
  // The sealed area itself says where the key lives: a token-held record
  // carries the marker where a file-held one carries its exponent.
  holder_ = token_held(record_) ? KeyHolder::kToken : KeyHolder::kFile;
  if (holder_ == KeyHolder::kToken) {
    if (const ResultCode opened = open_token_key(op_, record_, pin_key, token_); opened != ResultCode::kSuccess) return opened;
  }
  unlocked_ = true;
  return ResultCode::kSuccess;
}

CryptoResult CaKeyHandle::sign(std::span<const std::uint8_t> block, std::span<std::uint8_t> signature) {
  const int n = modulus_length(record_);
  const auto size = static_cast<std::size_t>(n);
  if (!unlocked_) return {ResultCode::kCaKeyInvalid};
  if (block.size() != size || signature.size() < size) {
    lock();
    return {ResultCode::kCaKeyInvalid};
  }
  CryptoResult signed_rc;
  if (holder_ == KeyHolder::kToken) {
    signed_rc = {token_sign(op_, token_, record_, block.data(), signature.data())};
  } else {
    const std::uint8_t* private_exponent = &record_.bytes[ca_key::kPrivate];
    signed_rc = rsa_crypto_result(
        rsa_raw(block.data(), &record_.bytes[ca_key::kModulus], n, private_exponent, n, signature.data()));
  }
  lock();
  // The private operation's frames held the private exponent.
  wipe_stack();
  return signed_rc;
}

ResultCode CaKeyHandle::self_check() {
  if (!unlocked_) return ResultCode::kCaKeyInvalid;
  if (holder_ == KeyHolder::kFile) return ResultCode::kSuccess;
  const int n = modulus_length(record_);
  // Below every modulus of this length: the first byte is zero.
  std::array<std::uint8_t, ca_key::kModulusSize> block{};
  std::memset(block.data() + 1, 0x5A, static_cast<std::size_t>(n - 1));
  std::array<std::uint8_t, ca_key::kModulusSize> signature{};
  const auto size = static_cast<std::size_t>(n);
  if (const ResultCode rc = token_sign(op_, token_, record_, block.data(), signature.data()); rc != ResultCode::kSuccess)
    return rc;
  return signature_recovers(record_, {block.data(), size}, {signature.data(), size}) ? ResultCode::kSuccess
                                                                                     : ResultCode::kCaKeyInvalid;
}

void CaKeyHandle::lock() {
  unlocked_ = false;
  private_area_.wipe();
}

CaKeyMaker::CaKeyMaker(Operator& op) : op_(op), holder_(token_configured() ? KeyHolder::kToken : KeyHolder::kFile) {}

ResultCode CaKeyMaker::clear_orphans(std::uint8_t index) {
  return holder_ == KeyHolder::kToken ? clear_orphan_objects(op_, index, token_) : ResultCode::kSuccess;
}

ResultCode CaKeyMaker::prepare(std::uint8_t index) {
  prepared_ = false;
  if (holder_ == KeyHolder::kToken) {
    if (const ResultCode rc = reserve_token_key(op_, index, token_); rc != ResultCode::kSuccess) return rc;
  }
  prepared_ = true;
  return ResultCode::kSuccess;
}

CryptoResult CaKeyMaker::make(CaKeyRecord& record, const CustodyKey& custody_key) {
  if (holder_ == KeyHolder::kToken) {
    if (!prepared_) return {ResultCode::kWriteFailed};
    return {generate_token_key(op_, record, custody_key, token_)};
  }
  const CryptoResult generated = generate_rsa_key_pair(
      key_bits(record), public_exponent(record), &record.bytes[ca_key::kModulus], &record.bytes[ca_key::kPrivate]);
  // The generator's frames below this one held p, q and d.
  wipe_stack();
  return generated;
}

void CaKeyMaker::discard() {
  if (holder_ == KeyHolder::kToken) discard_token_key(op_, token_);
}

bool signature_recovers(const CaKeyRecord& record, std::span<const std::uint8_t> block,
                        std::span<const std::uint8_t> signature) {
  const int n = modulus_length(record);
  const auto size = static_cast<std::size_t>(n);
  if (block.size() != size || signature.size() != size) return false;
  std::uint8_t e[4];
  const int e_length = exponent_bytes(public_exponent(record), e);
  std::array<std::uint8_t, ca_key::kModulusSize> recovered{};
  return rsa_raw(signature.data(), &record.bytes[ca_key::kModulus], n, e, e_length, recovered.data()) ==
             RsaRawResult::kOk &&
         std::memcmp(recovered.data(), block.data(), size) == 0;
}
