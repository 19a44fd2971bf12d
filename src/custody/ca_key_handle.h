// The one way to use or make a CA key, whatever holds its private half: the
// record's own encrypted private exponent, or a PKCS#11 token. Which of the
// two back ends (key_back_end.h) is chosen once, when a stored key is
// unlocked or a maker built; above this file nobody asks. Either way the
// custodians gate every use, and the clear private exponent area is wiped on
// every way out.
#pragma once
#include <cstdint>
#include <span>

#include "base/result_code.h"
#include "crypto/crypto_result.h"
#include "custody/custodians.h"
#include "custody/key_back_end.h"
#include "keystore/ca_key_record.h"

// A stored CA key on its way to a signature. It works on the operation's
// own image of the record (found in cak.bin, private exponent encrypted),
// which must outlive it; that image's private exponent area is wiped when
// the handle goes, whichever way the operation ends.
class CaKeyHandle {
 public:
  // The custodians and the token's notices are asked and told through q.
  CaKeyHandle(CaKeyRecord& record, KeyQuestions& q) : record_(record), questions_(q), private_area_(record) {}
  CaKeyHandle(const CaKeyHandle&) = delete;
  CaKeyHandle& operator=(const CaKeyHandle&) = delete;

  // unlock has every custodian of the key type the passphrase, decrypts the
  // private exponent area and checks the record seal, then, for a token-held
  // key, asks for the token PIN and finds the key in the token: kSuccess,
  // kCancelled on Escape, kCaKeyInvalid (a seal that does not match, more
  // than 5 custodians, a token-held key out of reach, after one line).
  ResultCode unlock();

  // sign applies the private key to a block as long as the modulus (the
  // decrypted exponent with the raw RSA operation, or the token): kSuccess,
  // kRsaFailed with the raw operation's number, or kCaKeyInvalid (not
  // unlocked, a block of another length, a token error). One signature per
  // unlock: the clear private exponent is wiped right after it, whatever
  // came of it.
  CryptoResult sign(std::span<const std::uint8_t> block, std::span<std::uint8_t> signature);

  // self_check proves an unlocked key usable without signing anything the
  // CA issues: for a key in the record the seal that unlock checked is the
  // proof (no RSA operation); a token-held key signs a test block that the
  // CA public key must give back. kSuccess or kCaKeyInvalid.
  ResultCode self_check();

 private:
  void lock();

  CaKeyRecord& record_;
  KeyQuestions& questions_;
  PrivateAreaWipe private_area_;
  bool unlocked_ = false;
  // Chosen by unlock, from the decrypted area.
  KeyBackEnds back_ends_;
};

// A new CA key pair on its way into cak.bin. The holder is chosen when the
// maker is built: the token when one is configured in this run, else the
// program's own generator, whose private exponent goes into the record.
class CaKeyMaker {
 public:
  explicit CaKeyMaker(KeyQuestions& q);
  CaKeyMaker(const CaKeyMaker&) = delete;
  CaKeyMaker& operator=(const CaKeyMaker&) = delete;

  // clear_orphans comes first, before any custodian is asked: objects in
  // the token with the index's CKA_ID, which cak.bin has no record of, are
  // named and removed on the operator's word (kSuccess, kIndexInUse when
  // they stay, kCancelled, or kWriteFailed after a line); nothing for the
  // record (kSuccess).
  ResultCode clear_orphans(std::uint8_t index);

  // prepare asks, before the operator confirms, what making the key needs:
  // for the token its PIN, and a check that it holds no key for the index
  // (kSuccess, kCancelled, kIndexInUse, or kWriteFailed after a line);
  // nothing for the record (kSuccess). It comes before make.
  ResultCode prepare(std::uint8_t index);

  // make generates a pair of the record's key length and public exponent
  // and writes its modulus and private exponent area into the record (the
  // clear private exponent, or the token's marker): kSuccess,
  // kKeyGenerationFailed with the generator's number, or kWriteFailed after
  // a line (a token that was not prepared or failed).
  // For the token, custody_key gives the PINs that replace the ones typed.
  CryptoResult make(CaKeyRecord& record, const CustodyKey& custody_key);

  // discard removes a pair made in the token whose record could not be
  // stored, so that no key which no record names stays there.
  void discard();

  // holder says where the key will be held.
  KeyHolder holder() const { return back_ends_.chosen().holder(); }

 private:
  KeyQuestions& questions_;
  // Chosen by the constructor, from the run's configuration.
  KeyBackEnds back_ends_;
};

