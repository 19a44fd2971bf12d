// Custodian passphrases and the protection of a CA key's private exponent.
// The custody key is the XOR of digest bytes 0..15 of every custodian's
// passphrase; it is never stored, and every buffer that held a passphrase,
// a digest, the custody key or a key schedule is wiped on every way out.
#include "custody/custodians.h"

#include <mbedtls/platform_util.h>

#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "crypto/aes_cbc.h"
#include "crypto/secret.h"
#include "storage/journal.h"
#include "storage/record_seal.h"

// A build constant shared by every installation that reads the same cak.bin:
// changing it makes every stored private exponent unreadable.
const std::array<std::uint8_t, 16> kCustodyIv = {0xF7, 0x40, 0xE6, 0xA9, 0xA6, 0x7D, 0xD2, 0x4E,
                                                 0x1D, 0xB3, 0xF8, 0x20, 0x94, 0xD9, 0xC3, 0xF7};

namespace {

constexpr int kPassphraseField = 33;  // at most 32 characters
constexpr int kMinPassphrase = 8;
constexpr int kCheckValueOffset = 16;  // digest bytes 16..19
constexpr int kAesBits = 128;

void wipe(void* p, std::size_t n) { mbedtls_platform_zeroize(p, n); }

// among reports whether digest equals one of the count digests at list,
// comparing every byte of every one so that the time tells nothing.
bool among(const std::uint8_t* digest, const std::uint8_t* list, int count) {
  bool found = false;
  for (int i = 0; i < count; ++i) {
    std::uint8_t difference = 0;
    for (std::size_t b = 0; b < kSha1Size; ++b) difference |= digest[b] ^ list[static_cast<std::size_t>(i) * kSha1Size + b];
    found |= difference == 0;
  }
  return found;
}

}  // namespace

ResultCode read_passphrase(Operator& op, int k, std::uint8_t digest[kSha1Size], const std::uint8_t* used, int used_count,
                           bool confirm) {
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
    if (among(digest, used, used_count)) {
      // Equal passphrases cancel out in the custody key: two of them would
      // leave the private exponent under the other custodians' passphrases
      // alone, or under an all-zero key.
      wipe(digest, kSha1Size);
      op.notice("\n>>>> Passphrase already used by another custodian!");
      continue;
    }
    if (!confirm) break;
    // A passphrase typed once and mistyped would lock the new key for ever.
    op.notice("********************************");
    if (!op.field(confirm_prompt, kPassphraseField, FIELD_START_EMPTY | FIELD_SECRET, typed)) {
      wipe(digest, kSha1Size);
      return ResultCode::kCancelled;
    }
    sha1(text.data(), strnlen(typed, kPassphraseField), again.data());
    text.wipe();
    const bool same = among(digest, again.data(), 1);
    again.wipe();
    if (same) break;
    wipe(digest, kSha1Size);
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
        std::memcpy(check, digest.data() + kCheckValueOffset, ca_key::kCheckValueSize);
        xor_bytes(digest.data(), custody_key.data(), kCustodyKeySize);
        std::memcpy(enrolled.data() + static_cast<std::size_t>(k - 1) * kSha1Size, digest.data(), kSha1Size);
        digest.wipe();
        break;
      }
      if (std::memcmp(check, digest.data() + kCheckValueOffset, ca_key::kCheckValueSize) == 0) {
        xor_bytes(digest.data(), custody_key.data(), kCustodyKeySize);
        digest.wipe();
        // 23 steps back into the 32 stars: 9 stars, the mark, 10 stars.
        op.notice("\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b [ACCEPTED!] ");
        break;
      }
      digest.wipe();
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
  return collect(op, record.bytes[ca_key::kIndex], record.bytes[ca_key::kCustodians], &record.bytes[ca_key::kCheckValues], mode,
                 custody_key);
}

ResultCode enrol_custodians(Operator& op, int custodians, CheckValues& check_values, CustodyKey& custody_key) {
  return collect(op, 0, custodians, check_values.data(), CustodyMode::kEnrol, custody_key);
}

ResultCode protect_ca_key_record(CaKeyRecord& record, CustodyKey& custody_key) {
  record.bytes[ca_key::kInUse] = 1;
  // Sealed with the private exponent in the clear, so that the seal later
  // proves the decryption (and so the custody key) right as well.
  seal_record(record.bytes.data());
  AesKeySchedule schedule;  // wipes itself on the way out
  const bool keyed = aes_set_key(schedule, custody_key.data(), kAesBits);
  custody_key.wipe();
  std::uint8_t* area = &record.bytes[ca_key::kPrivate];
  if (!keyed) {
    wipe(area, ca_key::kPrivateSize);
    return ResultCode::kCaKeyInvalid;
  }
  aes_cbc_encrypt(schedule, kCustodyIv.data(), area, area, static_cast<int>(ca_key::kPrivateSize));
  return ResultCode::kSuccess;
}

ResultCode unlock_ca_key_record(CaKeyRecord& record, CustodyKey& custody_key) {
  AesKeySchedule schedule;
  const bool keyed = aes_set_key(schedule, custody_key.data(), kAesBits);
  custody_key.wipe();
  std::uint8_t* area = &record.bytes[ca_key::kPrivate];
  if (!keyed) {
    wipe(area, ca_key::kPrivateSize);
    return ResultCode::kCaKeyInvalid;
  }
  aes_cbc_decrypt(schedule, kCustodyIv.data(), area, area, static_cast<int>(ca_key::kPrivateSize));
  aes_wipe(schedule);  // the schedule's work is done before the seal is checked
  if (record_seal_ok(record.bytes.data())) return ResultCode::kSuccess;
  // With the right custodians and a record changed elsewhere the area now
  // holds the real private exponent: no caller may be left holding it.
  wipe(area, ca_key::kPrivateSize);
  return ResultCode::kCaKeyInvalid;
}
