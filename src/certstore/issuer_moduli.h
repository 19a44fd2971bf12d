// The issuer moduli already certified: one pass over certif.bin handing each
// in-use record's modulus and serial number to a visitor, for the checks
// that compare a new issuer key with every key the CA has signed.
#pragma once
#include <cstdint>

#include "base/result_code.h"
#include "certstore/certificate_record.h"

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
// visited already.
ResultCode for_each_issuer_modulus(IssuerModulusVisitor visit, void* context);
