// The custodians' and the token's part of a key ceremony at the console:
// passphrases typed (twice when a key is made), recognized or refused,
// token PINs, and whether a token's leftovers may go. Custody and the token
// are asked nothing themselves; they get their answers through
// OperatorKeyQuestions.
#pragma once
#include <cstdint>

#include "base/operator.h"
#include "base/result_code.h"
#include "crypto/sha1.h"
#include "custody/custodians.h"
#include "custody/key_questions.h"
#include "keystore/ca_key_record.h"
#include "token/pkcs11_token.h"

enum class CustodyMode { kEnrol, kVerify };

// read_passphrase asks custodian k for a passphrase of 8 to 32 characters
// and digests it: kSuccess, or kCancelled on Escape. A passphrase whose
// digest is one of the used_count digests at used (20 bytes each) is
// refused and asked again. With confirm (enrolment), the passphrase is
// asked a second time ("Custodian #k - Confirm passphrase"), and both are
// asked again when the two differ.
ResultCode read_passphrase(Operator& op, int k, std::uint8_t digest[kSha1Size], const std::uint8_t* used = nullptr,
                           int used_count = 0, bool confirm = false);

// collect_custodians asks every custodian of the record and forms the custody
// key; in enrolment mode it stores the check values and refuses a passphrase
// that an earlier custodian of the key already gave, in verification mode it
// compares them, and each passphrase not recognized gets a
// passphrase_rejected entry in the journal. kSuccess, kCancelled on Escape,
// kCaKeyInvalid when the record claims more than 5 custodians, kWriteFailed
// when the journal cannot take a rejection.
ResultCode collect_custodians(Operator& op, CaKeyRecord& record, CustodyMode mode, CustodyKey& custody_key);

// enrol_custodians is the enrolment of collect_custodians for a key that has
// no record yet: the check values of the custodians go to check_values.
// kSuccess, kCancelled on Escape, kCaKeyInvalid for more than 5 custodians.
ResultCode enrol_custodians(Operator& op, int custodians, CheckValues& check_values, CustodyKey& custody_key);

// token_login asks for the token PIN ("Token PIN", at most 32 characters)
// until the token takes it: as KeyQuestions::token_pin. Before every try
// the PIN's state is read (a warning for "count low" and "final try", a
// locked PIN ends it); each PIN refused gets a pin_rejected entry in the
// journal for the key of index, and a journal that cannot take it ends the
// login with kWriteFailed.
ResultCode token_login(Operator& op, TokenSession& session, ResultCode failure_code, std::uint8_t index,
                       TokenPin* kept = nullptr);

// ask_so_pin asks for the token's SO PIN ("Token SO PIN"): as
// KeyQuestions::token_so_pin.
ResultCode ask_so_pin(Operator& op, TokenSession& session, ResultCode failure_code, const TokenPin& user_pin,
                      TokenPin& kept);

// The console's answers to custody's questions.
class OperatorKeyQuestions final : public KeyQuestions {
 public:
  explicit OperatorKeyQuestions(Operator& op) : op_(op) {}
  OutStream& screen() override { return op_.screen(); }
  ResultCode custodians(CaKeyRecord& record, CustodyKey& custody_key) override {
    return collect_custodians(op_, record, CustodyMode::kVerify, custody_key);
  }
  ResultCode token_pin(TokenSession& session, ResultCode failure_code, std::uint8_t index, TokenPin* kept) override {
    return token_login(op_, session, failure_code, index, kept);
  }
  ResultCode token_so_pin(TokenSession& session, ResultCode failure_code, const TokenPin& user_pin,
                          TokenPin& kept) override {
    return ask_so_pin(op_, session, failure_code, user_pin, kept);
  }
  bool remove_orphans() override { return op_.confirm("\nRemove them (Y/N)?"); }
  void working() override { op_.show_wait(); }

 private:
  Operator& op_;
};
