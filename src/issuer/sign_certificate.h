// Issuing an EMV Issuer Public Key Certificate whose record its dialogue
// filled: the signing with the CA key and the append to certif.bin.
#pragma once
#include "base/outcome.h"
#include "certstore/certificate_record.h"
#include "crypto/crypto_result.h"
#include "custody/key_questions.h"
#include "keystore/ca_key_record.h"
#include "storage/journal.h"

// sign_issuer_certificate builds the certificate plaintext for the record's
// issuer key, has the CA key unlocked (its custodians, and the token PIN for
// a token-held key), signs, and keeps the signature only when the CA public
// key gives the plaintext back. On kSuccess the record also holds the CAPK
// index, the CA key length, the remainder length and the certificate.
// Otherwise kCancelled, kCaKeyInvalid, kRsaFailed with the raw RSA
// operation's number, or kInputFileInvalid for an issuer key outside the
// limits that the readers enforce (before anyone is asked). The CA key
// record's private exponent area is wiped on every return.
CryptoResult sign_issuer_certificate(KeyQuestions& q, CertificateRecord& record, CaKeyRecord& ca_key_record);

// name_serial records in the outcome the serial number the record holds.
void name_serial(Outcome& outcome, const CertificateRecord& record);

// issue_certificate signs the record, which holds the issuer key, serial
// number, description and expiry date, with the CA key found in cak.bin,
// and appends it to certif.bin: the results of sign_issuer_certificate, and
// those of append_certificate (kSuccess, kSerialInUse, kCertificateStoreDamaged,
// kWriteFailed). The outcome names the CA key's index and the serial number,
// and on kSuccess the SHA-256 of the image appended.
// With an entry, it is written as the journal's entry with the record.
// Under certif.bin's lock the append screens the key again against the
// records past the first screened_records, which the screening read (0:
// every record): a prime shared with one of them refuses the key as the
// screening does (kInputFileInvalid, its refusal printed and named in the
// outcome), with nothing appended.
Outcome issue_certificate(KeyQuestions& q, CertificateRecord& record, CaKeyRecord& ca_key_record, JournalFields* entry = nullptr,
                          long screened_records = 0);

