// The custodians' passphrases and the token's PINs at the console. Every
// buffer that held a passphrase, a PIN or a digest is wiped on every way
// out; the journal hears of each one refused, never of what was typed.
#include "operations/custody_dialogue.h"

#include <cstdio>
#include <cstring>

#include "crypto/secret.h"
#include "storage/journal.h"

ResultCode read_passphrase(Operator& op, int k, std::uint8_t digest[kSha1Size], const std::uint8_t* used,
                           int used_count, bool confirm) {
  char prompt[48];
  std::snprintf(prompt, sizeof prompt, "Custodian #%d - Enter passphrase", k);
  char confirm_prompt[48];
  std::snprintf(confirm_prompt, sizeof confirm_prompt, "Custodian #%d - Confirm passphrase", k);
  op.notice("\n");
  Secret<kPassphraseField> text;
  char* typed = reinterpret_cast<char*>(text.data());
  Secret<kSha1Size> again;
  for (;;) {
    if (!op.field(prompt, kPassphraseField, FIELD_START_EMPTY | FIELD_SECRET, typed)) return ResultCode::kCancelled;
    const std::size_t length = strnlen(typed, kPassphraseField);
    if (length < static_cast<std::size_t>(kMinPassphrase)) {
      text.wipe();
      op.notice("\n>>>> Invalid passphrase - minimum 8 characters!");
      continue;
    }
    sha1(text.data(), length, digest);
    text.wipe();
    if (digest_among(digest, used, used_count)) {
      // Equal passphrases cancel out in the custody key: two of them would
      // leave the private exponent under the other custodians' passphrases
      // alone, or under an all-zero key.
      mbedtls_platform_zeroize(digest, kSha1Size);
      op.notice("\n>>>> Passphrase already used by another custodian!");
      continue;
    }
    if (!confirm) break;
    // A passphrase typed once and mistyped would lock the new key for ever.
    op.notice("********************************");
    if (!op.field(confirm_prompt, kPassphraseField, FIELD_START_EMPTY | FIELD_SECRET, typed)) {
      mbedtls_platform_zeroize(digest, kSha1Size);
      return ResultCode::kCancelled;
    }
    sha1(text.data(), strnlen(typed, kPassphraseField), again.data());
    text.wipe();
    const bool same = digest_among(digest, again.data(), 1);
    again.wipe();
    if (same) break;
    mbedtls_platform_zeroize(digest, kSha1Size);
    op.notice("\n>>>> Passphrases do not match. Type both again....");
  }
  // Always 32 stars: the screen never tells how long a passphrase is.
  op.notice("********************************");
  return ResultCode::kSuccess;
}

namespace {

// note_rejection writes the journal's entry for a passphrase not recognized:
// which key, which custodian, never anything of what was typed.
ResultCode note_rejection(std::uint8_t index, int custodian) {
  JournalFields fields;
  fields.hex("index", &index, 1);
  fields.number("custodian", custodian);
  return journal_note(kPassphraseRejectedEvent, ResultCode::kSuccess, fields);
}

// note_pin_rejected writes the journal's entry for a PIN the token refused.
ResultCode note_pin_rejected(std::uint8_t index) {
  JournalFields fields;
  fields.hex("index", &index, 1);
  return journal_note(kPinRejectedEvent, ResultCode::kSuccess, fields);
}

// collect is the custodian step over the check values at checks (one slot
// of kCheckValueSize bytes per custodian), wherever they are kept, for the
// key with CAPK index index.
ResultCode collect(Operator& op, std::uint8_t index, int custodians, std::uint8_t* checks, CustodyMode mode,
                   CustodyKey& custody_key) {
  custody_key.wipe();
  if (custodians == 0) return ResultCode::kSuccess;
  // There are check value slots for five custodians only; a record that
  // claims more can never be opened, so nobody is asked to try.
  if (custodians < 0 || custodians > ca_key::kMaxCustodians) return ResultCode::kCaKeyInvalid;

  Secret<kSha1Size> digest;
  // Enrolment only: the digests of this key's custodians taken so far, which
  // a later custodian may not repeat. Wiped by its destructor on every way out.
  Secret<kSha1Size * ca_key::kMaxCustodians> enrolled;
  const bool enrol = mode == CustodyMode::kEnrol;
  for (int k = 1; k <= custodians; ++k) {
    std::uint8_t* check = checks + ca_key::kCheckValueSize * static_cast<std::size_t>(k - 1);
    for (;;) {
      if (read_passphrase(op, k, digest.data(), enrolled.data(), enrol ? k - 1 : 0, enrol) != ResultCode::kSuccess) {
        custody_key.wipe();
        return ResultCode::kCancelled;
      }
      if (enrol) {
        enrol_custodian(digest.data(), check, custody_key);
        std::memcpy(enrolled.data() + static_cast<std::size_t>(k - 1) * kSha1Size, digest.data(), kSha1Size);
        digest.wipe();
        break;
      }
      const bool admitted = admit_custodian(digest.data(), check, custody_key);
      digest.wipe();
      if (admitted) {
        // 23 steps back into the 32 stars: 9 stars, the mark, 10 stars.
        op.notice("\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b [ACCEPTED!] ");
        break;
      }
      // A try the journal cannot hold ends the attempt: guessing must never
      // go unrecorded.
      if (note_rejection(index, k) != ResultCode::kSuccess) {
        custody_key.wipe();
        return ResultCode::kWriteFailed;
      }
      op.notice("\n>>>> Passphrase not recognized. Try again....");
    }
  }
  return ResultCode::kSuccess;
}

}  // namespace

ResultCode collect_custodians(Operator& op, CaKeyRecord& record, CustodyMode mode, CustodyKey& custody_key) {
  return collect(op, record.bytes[ca_key::kIndex], record.bytes[ca_key::kCustodians],
                 &record.bytes[ca_key::kCheckValues], mode, custody_key);
}

ResultCode enrol_custodians(Operator& op, int custodians, CheckValues& check_values, CustodyKey& custody_key) {
  return collect(op, 0, custodians, check_values.data(), CustodyMode::kEnrol, custody_key);
}

ResultCode token_login(Operator& op, TokenSession& session, ResultCode failure_code, std::uint8_t index,
                       TokenPin* kept) {
  if (!session.is_open() && !session.open()) {
    session.report(op.screen());
    return failure_code;
  }
  Secret<kPinField> text;
  char* typed = reinterpret_cast<char*>(text.data());
  for (;;) {
    if (const ResultCode rc = check_pin_state(op.screen(), session, failure_code); rc != ResultCode::kSuccess)
      return rc;
    op.notice("\n");
    if (!op.field("Token PIN", kPinField, FIELD_START_EMPTY | FIELD_SECRET, typed)) return ResultCode::kCancelled;
    const PinVerdict verdict = pin_verdict(session.login(typed, strnlen(typed, kPinField)));
    if (verdict == PinVerdict::kTaken && kept != nullptr) std::memcpy(kept->data(), text.data(), kPinField);
    text.wipe();
    if (verdict == PinVerdict::kTaken) return ResultCode::kSuccess;
    if (verdict == PinVerdict::kFailed) {
      session.report(op.screen());
      return failure_code;
    }
    if (const ResultCode noted = note_pin_rejected(index); noted != ResultCode::kSuccess) return noted;
    op.notice("\n>>>> Token PIN not accepted. Try again....");
  }
}

ResultCode ask_so_pin(Operator& op, TokenSession& session, ResultCode failure_code, const TokenPin& user_pin,
                      TokenPin& kept) {
  const char* user = reinterpret_cast<const char*>(user_pin.data());
  Secret<kPinField> text;
  char* typed = reinterpret_cast<char*>(text.data());
  // The user and the SO are never logged in at once; the user comes back
  // whatever the SO's answer.
  session.logout();
  ResultCode result = ResultCode::kSuccess;
  for (;;) {
    op.notice("\n");
    if (!op.field("Token SO PIN", kPinField, FIELD_START_EMPTY | FIELD_SECRET, typed)) {
      result = ResultCode::kCancelled;
      break;
    }
    const PinVerdict verdict = pin_verdict(session.login_so(typed, strnlen(typed, kPinField)));
    if (verdict == PinVerdict::kTaken) {
      std::memcpy(kept.data(), text.data(), kPinField);
      session.logout();
      break;
    }
    text.wipe();
    if (verdict == PinVerdict::kFailed) {
      session.report(op.screen());
      result = failure_code;
      break;
    }
    op.notice("\n>>>> Token SO PIN not accepted. Try again....");
  }
  text.wipe();
  if (pin_verdict(session.login(user, strnlen(user, kTokenPinSize))) != PinVerdict::kTaken) {
    session.report(op.screen());
    return result == ResultCode::kSuccess ? failure_code : result;
  }
  return result;
}
