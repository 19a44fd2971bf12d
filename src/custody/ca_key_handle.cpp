// CA key custody behind one handle: the custodians unlock, then the back end
// that the record names signs. The stack under a key operation is cleared as
// soon as it returns, and the clear area as soon as it has served.
#include "custody/ca_key_handle.h"

#include <cstring>

#include "crypto/stack_wipe.h"

ResultCode CaKeyHandle::unlock() {
  unlocked_ = false;
  CustodyKey custody_key;
  if (const ResultCode rc = questions_.custodians(record_, custody_key); rc != ResultCode::kSuccess)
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
  KeyBackEnd& back_end = back_ends_.choose(token_held(record_));
  if (const ResultCode opened = back_end.open(questions_, record_, pin_key); opened != ResultCode::kSuccess)
    return opened;
  unlocked_ = true;
  return ResultCode::kSuccess;
}

CryptoResult CaKeyHandle::sign(std::span<const std::uint8_t> block, std::span<std::uint8_t> signature) {
  const auto size = static_cast<std::size_t>(modulus_length(record_));
  if (!unlocked_) return {ResultCode::kCaKeyInvalid};
  if (block.size() != size || signature.size() < size) {
    lock();
    return {ResultCode::kCaKeyInvalid};
  }
  const CryptoResult signed_rc = back_ends_.chosen().sign(questions_, record_, block.data(), signature.data());
  lock();
  // The private operation's frames held the private exponent.
  wipe_stack();
  return signed_rc;
}

ResultCode CaKeyHandle::self_check() {
  if (!unlocked_) return ResultCode::kCaKeyInvalid;
  return back_ends_.chosen().self_check(questions_, record_);
}

void CaKeyHandle::lock() {
  unlocked_ = false;
  private_area_.wipe();
}

CaKeyMaker::CaKeyMaker(KeyQuestions& q) : questions_(q) { back_ends_.choose(token_configured()); }

ResultCode CaKeyMaker::clear_orphans(std::uint8_t index) {
  return back_ends_.chosen().clear_orphans(questions_, index);
}

ResultCode CaKeyMaker::prepare(std::uint8_t index) { return back_ends_.chosen().prepare(questions_, index); }

CryptoResult CaKeyMaker::make(CaKeyRecord& record, const CustodyKey& custody_key) {
  return back_ends_.chosen().make(questions_, record, custody_key);
}

void CaKeyMaker::discard() { back_ends_.chosen().discard(questions_); }

