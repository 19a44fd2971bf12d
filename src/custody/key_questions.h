// What the use or the making of a CA key needs answered by people: the
// custodians' passphrases, a token's PINs, whether to remove what an
// interrupted creation left in a token. Custody never asks anyone itself;
// the layer that runs the operation answers through this, and custody's
// notices and a token's diagnostics go to its screen.
#pragma once
#include <cstdint>

#include "base/out_stream.h"
#include "base/result_code.h"
#include "custody/custodians.h"
#include "keystore/ca_key_record.h"
#include "token/pkcs11_token.h"

class KeyQuestions {
 public:
  virtual ~KeyQuestions() = default;

  // screen is where custody's notices and the token's diagnostics go.
  virtual OutStream& screen() = 0;

  // custodians forms the custody key of a stored key from its custodians,
  // each recognized by the record's check value: kSuccess, kCancelled,
  // kCaKeyInvalid (a record claiming more custodians than it can hold), or
  // kWriteFailed when a passphrase not recognized cannot be journaled.
  virtual ResultCode custodians(CaKeyRecord& record, CustodyKey& custody_key) = 0;

  // token_pin logs the session's user in with a PIN the operator types,
  // until the token takes one (opening the session first when it is not):
  // kSuccess, kCancelled, kCaKeyInvalid for a locked PIN, or failure_code
  // after a line. kept, when given, gets the PIN the token took.
  virtual ResultCode token_pin(TokenSession& session, ResultCode failure_code, std::uint8_t index, TokenPin* kept) = 0;

  // token_so_pin has the token's SO PIN typed until the token takes it; the
  // user is logged out for it and back in with user_pin. kSuccess,
  // kCancelled, or failure_code after a line; kept gets the PIN.
  virtual ResultCode token_so_pin(TokenSession& session, ResultCode failure_code, const TokenPin& user_pin,
                                  TokenPin& kept) = 0;

  // remove_orphans asks whether the objects just named may be destroyed.
  virtual bool remove_orphans() = 0;

  // working says that something long has begun.
  virtual void working() = 0;
};
