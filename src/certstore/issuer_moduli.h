// The issuer moduli already certified: passes over certif.bin handing each
// in-use record's modulus and serial number to a visitor, for the checks
// that compare a new issuer key with every key the CA has signed, and the
// search that names the record whose modulus shares a prime with it.
#pragma once
#include <cstdint>

#include "base/result_code.h"
#include "certstore/certificate_record.h"
#include "crypto/issuer_key_checks.h"
#include "storage/store_file.h"

// IssuerModulusVisitor receives one stored modulus (length bytes, taken
// from the record's issuer modulus length and kept inside its field) and
// the record's serial number; both point into a buffer that the next record
// reuses.
using IssuerModulusVisitor = void (*)(void* context, const std::uint8_t* modulus, int length,
                                      const std::uint8_t serial[cert::kSerialSize]);

// for_each_issuer_modulus visits every in-use record of certif.bin in file
// order: kSuccess when the whole store was read (no store at all is an
// empty one); kCertificateStoreDamaged when it ends inside a record or
// exists but cannot be read, in which case some records may have been
// visited already. On kSuccess, records (when given) is how many records
// the pass read, in use or not: the records appended later start there.
ResultCode for_each_issuer_modulus(IssuerModulusVisitor visit, void* context, long* records = nullptr);

// kToTheEnd as the end of a range: up to the end of the store.
inline constexpr long kToTheEnd = -1;

// visit_issuer_moduli visits the in-use records of an open store at the
// positions first .. end - 1, counted from 0 (end kToTheEnd: to the end of
// the store): kEnd when they were all read; kDamaged when the store ends
// inside a record, a read fails, or the store ends before end. On kEnd,
// reached (when given) is the position after the last record read.
Scan visit_issuer_moduli(StoreReader& store, long first, long end, IssuerModulusVisitor visit, void* context,
                         long* reached = nullptr);

// find_sharing_certificate names the first in-use record among the positions
// first .. end - 1 whose modulus shares a prime with check's new modulus,
// for a check started on it (its product is not used) and a range whose
// product has been found to share one. It bisects: the product of the lower
// half of the range, reduced modulo the new modulus, shares a prime with it
// exactly when a record of that half does, so each step keeps one half at
// the cost of reading the other once and one gcd. kRecord: serial holds the
// record's serial number; kEnd: no record of the range shares a prime;
// kDamaged as visit_issuer_moduli. Renewals (the new modulus itself) and
// zero moduli share nothing here, as in the check.
Scan find_sharing_certificate(StoreReader& store, const SharedFactorCheck& check, long first, long end,
                              std::uint8_t serial[cert::kSerialSize]);

// name_sharing_certificate is find_sharing_certificate over the first
// `records` records of certif.bin, opened for the search: kSuccess with
// named set when one was found, kSuccess with named false when none was,
// kCertificateStoreDamaged when the store cannot be read.
ResultCode name_sharing_certificate(const SharedFactorCheck& check, long records,
                                    std::uint8_t serial[cert::kSerialSize], bool& named);
