// Issuer key screening before a certificate is signed: runs the checks of
// issuer_key_checks on the imported record and on one pass over certif.bin,
// and turns the findings into the refusal or the warning lines the operator
// sees, and a refusal into a short name for the outcome.
#include "issuer/issuer_key_screening.h"

#include <cstdio>
#include <cstring>

#include "certstore/issuer_moduli.h"
#include "console/terminal.h"
#include "crypto/issuer_key_checks.h"

namespace {

void add_to_product(void* context, const std::uint8_t* modulus, int length,
                    const std::uint8_t serial[cert::kSerialSize]) {
  shared_factor_add(*static_cast<SharedFactorCheck*>(context), modulus, length, serial);
}

// Which stored modulus shares a prime with the new one: looked for only
// after the product has said that one does.
struct SharingRecord {
  const std::uint8_t* modulus;
  int length;
  bool found;
  std::uint8_t serial[cert::kSerialSize];
};

void find_sharing_record(void* context, const std::uint8_t* modulus, int length,
                         const std::uint8_t serial[cert::kSerialSize]) {
  auto& sharing = *static_cast<SharingRecord*>(context);
  if (sharing.found) return;
  while (length > 0 && modulus[0] == 0) {
    ++modulus;
    --length;
  }
  // The product left out zero moduli (damaged records) and renewals too.
  if (length == 0) return;
  if (length == sharing.length && std::memcmp(modulus, sharing.modulus, static_cast<std::size_t>(length)) == 0) {
    return;
  }
  if (!shares_prime_factor(modulus, length, sharing.modulus, sharing.length)) return;
  sharing.found = true;
  std::memcpy(sharing.serial, serial, cert::kSerialSize);
}

ResultCode refuse(KeyFinding finding, const char** refusal, const char* detail = "") {
  con_printf("\n>>>> Issuer key refused: %s%s", finding_reason(finding), detail);
  if (refusal != nullptr) *refusal = refusal_name(finding);
  return ResultCode::kInputFileInvalid;
}

void add_warning(KeyWarnings& warnings, KeyFinding finding) {
  if (finding == KeyFinding::kNone || warnings.count == KeyWarnings::kMaxLines) return;
  std::snprintf(warnings.lines[warnings.count++], KeyWarnings::kLineSize, "%s", finding_reason(finding));
}

// add_renewal_warning names the serial numbers the same modulus was
// certified under (the first few, then how many more).
void add_renewal_warning(KeyWarnings& warnings, const SharedFactorCheck& check) {
  if (check.identical == 0 || warnings.count == KeyWarnings::kMaxLines) return;
  char* line = warnings.lines[warnings.count++];
  int used = std::snprintf(line, KeyWarnings::kLineSize, "%s under serial",
                           finding_reason(KeyFinding::kModulusAlreadyCertified));
  const long kept = check.identical < kKeptRenewalSerials ? check.identical : kKeptRenewalSerials;
  for (long i = 0; i < kept; ++i) {
    const std::uint8_t* s = check.identical_serials[i];
    used += std::snprintf(line + used, static_cast<std::size_t>(KeyWarnings::kLineSize - used), "%s %02X%02X%02X",
                          i == 0 ? "" : ",", s[0], s[1], s[2]);
  }
  if (check.identical > kept) {
    std::snprintf(line + used, static_cast<std::size_t>(KeyWarnings::kLineSize - used), " and %ld more",
                  check.identical - kept);
  }
}

}  // namespace

const char* refusal_name(KeyFinding finding) {
  switch (finding) {
    case KeyFinding::kExponentFieldTooLong: return "exponent too long";
    case KeyFinding::kExponentEven: return "even exponent";
    case KeyFinding::kExponentOne: return "exponent one";
    case KeyFinding::kModulusFirstByteZero: return "leading zero byte";
    case KeyFinding::kModulusEven: return "even modulus";
    case KeyFinding::kModulusSmallFactor: return "small factor";
    case KeyFinding::kModulusPrime: return "prime modulus";
    case KeyFinding::kModulusSquare: return "square";
    case KeyFinding::kModulusClosePrimes: return "close primes";
    case KeyFinding::kModulusPerfectPower: return "perfect power";
    // The same weak generator found by either rule.
    case KeyFinding::kModulusFingerprint:
    case KeyFinding::kModulusPublishedFingerprint: return "fingerprint";
    case KeyFinding::kModulusSharesFactor: return "shared prime";
    case KeyFinding::kCheckFailed: return "check failed";
    default: break;
  }
  // A refusal added to the checks without a name here is still named one.
  return is_refusal(finding) ? "refused" : nullptr;
}

ResultCode screen_issuer_key(const CertificateRecord& record, KeyWarnings& warnings, const char** refusal) {
  warnings = KeyWarnings{};
  const auto& r = record.bytes;
  const std::uint8_t* modulus = &r[cert::kModulus];
  const int modulus_length =
      clamp_length(cert_field16(record, cert::kIssuerBits) / 8, static_cast<int>(cert::kModulusSize));
  const int exponent_length =
      clamp_length(cert_field16(record, cert::kExponentLength), static_cast<int>(cert::kExponentSize));

  const KeyFinding exponent = check_exponent(&r[cert::kExponent], exponent_length);
  if (is_refusal(exponent)) return refuse(exponent, refusal);
  if (const KeyFinding found = check_modulus(modulus, modulus_length); found != KeyFinding::kNone) {
    return refuse(found, refusal);
  }

  SharedFactorCheck check;
  if (!shared_factor_start(check, modulus, modulus_length)) return refuse(KeyFinding::kCheckFailed, refusal);
  if (const ResultCode rc = for_each_issuer_modulus(add_to_product, &check); rc != ResultCode::kSuccess) return rc;
  if (shared_factor_found(check)) {
    SharingRecord sharing{modulus, modulus_length, false, {}};
    char detail[24] = "";
    // The store may have grown since the first pass; a record that cannot
    // be named still refuses the key.
    if (for_each_issuer_modulus(find_sharing_record, &sharing) == ResultCode::kSuccess && sharing.found) {
      std::snprintf(detail, sizeof detail, " (serial %02X%02X%02X)", sharing.serial[0], sharing.serial[1],
                    sharing.serial[2]);
    }
    return refuse(KeyFinding::kModulusSharesFactor, refusal, detail);
  }

  add_warning(warnings, exponent);
  add_warning(warnings, check_issuer_id(&r[cert::kIssuerId]));
  add_renewal_warning(warnings, check);
  return ResultCode::kSuccess;
}

void show_key_warnings(const KeyWarnings& warnings) {
  for (int i = 0; i < warnings.count; ++i) con_printf("\n>>>> Warning: %s", warnings.lines[i]);
}
