// The back ends of CA key custody: what differs between a key whose private
// half is the record's own encrypted private exponent and one held by a
// PKCS#11 token. The CA key handle and maker (ca_key_handle.h, the one way
// in) each keep both back ends inside them, choose one once and from then on
// reach it through KeyBackEnd alone.
#pragma once
#include <cstdint>

#include "base/result_code.h"
#include "crypto/crypto_result.h"
#include "custody/custodians.h"
#include "custody/token_key.h"
#include "keystore/ca_key_record.h"

// Where a CA key's private half lives: in cak.bin (the record's encrypted
// private exponent area) or in the token.
enum class KeyHolder { kFile, kToken };

// A CA key's private half where it lives. A stored key is opened once its
// record is unlocked, then signs or checks itself; a new key has its orphans
// cleared, is prepared, made, and discarded when its record cannot be
// stored. The results are those of CaKeyHandle and CaKeyMaker.
class KeyBackEnd {
 public:
  KeyBackEnd(const KeyBackEnd&) = delete;
  KeyBackEnd& operator=(const KeyBackEnd&) = delete;

  // holder says where this back end keeps the private half.
  virtual KeyHolder holder() const = 0;

  // open makes the unlocked record's key ready to sign; custody_key is the
  // one that unlocked it.
  virtual ResultCode open(KeyQuestions& q, const CaKeyRecord& record, const CustodyKey& custody_key) = 0;
  // sign applies the private key to a block as long as the modulus; the
  // signature has that length too.
  virtual CryptoResult sign(KeyQuestions& q, const CaKeyRecord& record, const std::uint8_t* block,
                            std::uint8_t* signature) = 0;
  // self_check proves an opened key usable without signing anything the CA issues.
  virtual ResultCode self_check(KeyQuestions& q, const CaKeyRecord& record) = 0;

  // clear_orphans, prepare, make and discard are CaKeyMaker's.
  virtual ResultCode clear_orphans(KeyQuestions& q, std::uint8_t index) = 0;
  virtual ResultCode prepare(KeyQuestions& q, std::uint8_t index) = 0;
  virtual CryptoResult make(KeyQuestions& q, CaKeyRecord& record, const CustodyKey& custody_key) = 0;
  virtual void discard(KeyQuestions& q) = 0;

 protected:
  KeyBackEnd() = default;
  // Never destroyed through the interface: the back ends live in their owner.
  ~KeyBackEnd() = default;
};

// The record's own private exponent: the raw RSA operation signs with the
// decrypted exponent, the seal that unlock checked proves the key, and the
// program's generator makes a new pair. Nothing to prepare or discard.
class FileKeyBackEnd final : public KeyBackEnd {
 public:
  FileKeyBackEnd() = default;
  KeyHolder holder() const override { return KeyHolder::kFile; }
  ResultCode open(KeyQuestions&, const CaKeyRecord&, const CustodyKey&) override { return ResultCode::kSuccess; }
  CryptoResult sign(KeyQuestions& q, const CaKeyRecord& record, const std::uint8_t* block,
                    std::uint8_t* signature) override;
  ResultCode self_check(KeyQuestions&, const CaKeyRecord&) override { return ResultCode::kSuccess; }
  ResultCode clear_orphans(KeyQuestions&, std::uint8_t) override { return ResultCode::kSuccess; }
  ResultCode prepare(KeyQuestions&, std::uint8_t) override { return ResultCode::kSuccess; }
  CryptoResult make(KeyQuestions& q, CaKeyRecord& record, const CustodyKey& custody_key) override;
  void discard(KeyQuestions&) override {}
};

// The token: a stored key is found there with the record's CKA_ID and signs
// there, checking itself with a test block; a new pair is made there once
// prepare has logged in and found the index free.
class TokenKeyBackEnd final : public KeyBackEnd {
 public:
  TokenKeyBackEnd() = default;
  KeyHolder holder() const override { return KeyHolder::kToken; }
  ResultCode open(KeyQuestions& q, const CaKeyRecord& record, const CustodyKey& custody_key) override;
  CryptoResult sign(KeyQuestions& q, const CaKeyRecord& record, const std::uint8_t* block,
                    std::uint8_t* signature) override;
  ResultCode self_check(KeyQuestions& q, const CaKeyRecord& record) override;
  ResultCode clear_orphans(KeyQuestions& q, std::uint8_t index) override;
  ResultCode prepare(KeyQuestions& q, std::uint8_t index) override;
  CryptoResult make(KeyQuestions& q, CaKeyRecord& record, const CustodyKey& custody_key) override;
  void discard(KeyQuestions& q) override;

 private:
  TokenKey key_;
  TokenKeyCreation creation_;
  bool prepared_ = false;
};

// Both back ends side by side in their owner's own storage, one of them
// chosen (the file's until choose says otherwise).
class KeyBackEnds {
 public:
  KeyBackEnds() = default;
  KeyBackEnds(const KeyBackEnds&) = delete;
  KeyBackEnds& operator=(const KeyBackEnds&) = delete;

  // choose picks the token's back end when in_token, else the file's.
  KeyBackEnd& choose(bool in_token) {
    chosen_ = in_token ? static_cast<KeyBackEnd*>(&token_) : &file_;
    return *chosen_;
  }
  // chosen is the back end picked last.
  KeyBackEnd& chosen() const { return *chosen_; }

 private:
  FileKeyBackEnd file_;
  TokenKeyBackEnd token_;
  KeyBackEnd* chosen_ = &file_;
};
