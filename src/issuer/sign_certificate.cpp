// Issuing an EMV Issuer Public Key Certificate whose record its dialogue
// filled: the work that signs it with the CA key unlocked by its custodians
// and appends it to certif.bin. A signature is checked with the CA public
// key before it is kept.
#include "issuer/sign_certificate.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "certstore/certificate_store.h"
#include "crypto/sha256.h"
#include "custody/ca_key_handle.h"
#include "custody/ca_key_outcome.h"
#include "issuer/certificate_plaintext.h"
#include "issuer/issuer_key_screening.h"
#include "keystore/ca_key_store.h"

void name_serial(Outcome& outcome, const CertificateRecord& record) {
  outcome.has_serial = true;
  std::memcpy(outcome.serial.data(), &record.bytes[cert::kSerial], cert::kSerialSize);
}

CryptoResult sign_issuer_certificate(KeyQuestions& q, CertificateRecord& record, CaKeyRecord& ca_key_record) {
  // Wipes the private exponent area on every return, also before unlocking.
  CaKeyHandle key(ca_key_record, q);
  const int ca_bits = key_bits(ca_key_record);
  CertificatePlaintext plaintext;
  if (const ResultCode rc = build_certificate_plaintext(record, ca_bits / 8, plaintext); rc != ResultCode::kSuccess) {
    return {rc};
  }
  record.bytes[cert::kCapkIndex] = ca_key_record.bytes[ca_key::kIndex];
  set_cert_field16(record, cert::kCaBits, ca_bits);

  if (const ResultCode rc = key.unlock(); rc != ResultCode::kSuccess) return {rc};
  q.working();
  std::array<std::uint8_t, cert::kCertificateSize> signature{};
  const std::span<std::uint8_t> signed_part(signature.data(), plaintext.size);
  if (const CryptoResult rc = key.sign(plaintext.view(), signed_part); !rc.ok()) return rc;
  // A fault in the private-key computation must never be issued: the
  // signature has to give the plaintext back under the CA public key.
  if (!signature_recovers(ca_key_record, plaintext.view(), signed_part)) return {ResultCode::kCaKeyInvalid};
  std::memcpy(&record.bytes[cert::kCertificate], signature.data(), plaintext.size);
  return {};
}

Outcome issue_certificate(KeyQuestions& q, CertificateRecord& record, CaKeyRecord& ca_key_record, JournalFields* entry,
                          long screened_records) {
  Outcome outcome;
  name_ca_key_index(outcome, ca_key_record.bytes[ca_key::kIndex]);
  name_serial(outcome, record);
  if (const CryptoResult rc = sign_issuer_certificate(q, record, ca_key_record); !rc.ok()) {
    outcome.result = rc.code;
    outcome.library_code = rc.library_code;
    return outcome;
  }
  JournalNote note{kSignCertificateEvent, entry};
  // Another instance may have certified a key on one of this key's primes
  // while the operator answered: the append looks at what came since.
  AppendedKeyScreen screen;
  start_appended_screen(screen, record, screened_records);
  const AppendCheck check = appended_screen_check(screen);
  outcome.result = append_certificate(record, entry != nullptr ? &note : nullptr, &check);
  if (outcome.result == ResultCode::kInputFileInvalid && screen.finding != KeyFinding::kNone) {
    outcome.result = show_appended_refusal(q.screen(), screen, &outcome.refusal);
  }
  outcome.journaled = outcome.result == ResultCode::kSuccess && entry != nullptr && journal_kept();
  if (outcome.result == ResultCode::kSuccess) {
    outcome.has_record = true;
    outcome.record_sha256 = sha256(record.bytes.data(), record.bytes.size());
  }
  return outcome;
}
