// Issuer key screening before a certificate is signed: runs the checks of
// issuer_key_checks on the imported record, on one pass over certif.bin and
// on the CA keys in cak.bin, and turns the findings into the refusal or the
// warning lines the operator sees, and a refusal into a short name for the
// outcome; and the second look at certif.bin that the append takes.
#include "issuer/issuer_key_screening.h"

#include <cstdio>
#include <cstring>

#include "certstore/issuer_moduli.h"
#include "crypto/issuer_key_checks.h"
#include "keystore/ca_moduli.h"

namespace {

void add_to_product(void* context, const std::uint8_t* modulus, int length,
                    const std::uint8_t serial[cert::kSerialSize]) {
  shared_factor_add(*static_cast<SharedFactorCheck*>(context), modulus, length, serial);
}

// Which CA key shares a prime with the new modulus: the first in cak.bin.
// A CA holds a few keys, so each gets its own gcd; the CA's own modulus
// given as an issuer key shares both its primes and is refused too.
struct SharingCaKey {
  const std::uint8_t* modulus;
  int length;
  bool found;
  std::uint8_t index;
};

void find_sharing_ca_key(void* context, const std::uint8_t* modulus, int length, std::uint8_t index) {
  auto& sharing = *static_cast<SharingCaKey*>(context);
  if (sharing.found) return;
  while (length > 0 && modulus[0] == 0) {
    ++modulus;
    --length;
  }
  // A zero modulus (a damaged record) is passed over, as in the certificates' check.
  if (length == 0) return;
  if (!shares_prime_factor(modulus, length, sharing.modulus, sharing.length)) return;
  sharing.found = true;
  sharing.index = index;
}

ResultCode refuse(OutStream& out, KeyFinding finding, const char** refusal, const char* detail = "") {
  out_printf(out, "\n>>>> Issuer key refused: %s%s", finding_reason(finding), detail);
  if (refusal != nullptr) *refusal = refusal_name(finding);
  return ResultCode::kInputFileInvalid;
}

// refuse_shared is the refusal of a prime shared with a certificate,
// naming its serial number when it was found.
ResultCode refuse_shared(OutStream& out, KeyFinding finding, bool named, const std::uint8_t serial[cert::kSerialSize],
                         const char** refusal) {
  char detail[24] = "";
  if (named) std::snprintf(detail, sizeof detail, " (serial %02X%02X%02X)", serial[0], serial[1], serial[2]);
  return refuse(out, finding, refusal, detail);
}

// screen_appended_records is the second look: the product of the records
// past screen.from, and the search for the one that shares when it does.
ResultCode screen_appended_records(void* context, StoreReader& records) {
  auto& screen = *static_cast<AppendedKeyScreen*>(context);
  if (!screen.check.ready) {
    screen.finding = KeyFinding::kCheckFailed;
    return ResultCode::kInputFileInvalid;
  }
  SharedFactorCheck appended = screen.check;
  long end = 0;
  if (visit_issuer_moduli(records, screen.from, kToTheEnd, add_to_product, &appended, &end) != Scan::kEnd) {
    return ResultCode::kCertificateStoreDamaged;
  }
  if (!shared_factor_found(appended)) return ResultCode::kSuccess;
  screen.finding = KeyFinding::kModulusSharesFactor;
  screen.named = find_sharing_certificate(records, screen.check, screen.from, end, screen.serial) == Scan::kRecord;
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
    case KeyFinding::kModulusSharesCaFactor: return "shared prime with CA key";
    case KeyFinding::kCheckFailed: return "check failed";
    default: break;
  }
  // A refusal added to the checks without a name here is still named one.
  return is_refusal(finding) ? "refused" : nullptr;
}

ResultCode screen_issuer_key(OutStream& out, const CertificateRecord& record, KeyWarnings& warnings, const char** refusal,
                             long* screened_records) {
  warnings = KeyWarnings{};
  const auto& r = record.bytes;
  const std::uint8_t* modulus = &r[cert::kModulus];
  const int modulus_length =
      clamp_length(cert_field16(record, cert::kIssuerBits) / 8, static_cast<int>(cert::kModulusSize));
  const int exponent_length =
      clamp_length(cert_field16(record, cert::kExponentLength), static_cast<int>(cert::kExponentSize));

  const KeyFinding exponent = check_exponent(&r[cert::kExponent], exponent_length);
  if (is_refusal(exponent)) return refuse(out, exponent, refusal);
  if (const KeyFinding found = check_modulus(modulus, modulus_length); found != KeyFinding::kNone) {
    return refuse(out, found, refusal);
  }

  SharedFactorCheck check;
  if (!shared_factor_start(check, modulus, modulus_length)) return refuse(out, KeyFinding::kCheckFailed, refusal);
  long records = 0;
  if (const ResultCode rc = for_each_issuer_modulus(add_to_product, &check, &records); rc != ResultCode::kSuccess) {
    return rc;
  }
  if (shared_factor_found(check)) {
    std::uint8_t serial[cert::kSerialSize];
    bool named = false;
    // Only the records the product took are searched, however the store
    // has grown since; a record that cannot be named still refuses the key.
    if (name_sharing_certificate(check, records, serial, named) != ResultCode::kSuccess) named = false;
    return refuse_shared(out, KeyFinding::kModulusSharesFactor, named, serial, refusal);
  }
  SharingCaKey ca_key{check.new_modulus, check.new_length, false, 0};
  if (const ResultCode rc = for_each_ca_modulus(find_sharing_ca_key, &ca_key); rc != ResultCode::kSuccess) return rc;
  if (ca_key.found) {
    char detail[16];
    std::snprintf(detail, sizeof detail, " (index %02X)", ca_key.index);
    return refuse(out, KeyFinding::kModulusSharesCaFactor, refusal, detail);
  }

  add_warning(warnings, exponent);
  add_warning(warnings, check_issuer_id(&r[cert::kIssuerId]));
  add_renewal_warning(warnings, check);
  if (screened_records != nullptr) *screened_records = records;
  return ResultCode::kSuccess;
}

void start_appended_screen(AppendedKeyScreen& screen, const CertificateRecord& record, long screened_records) {
  screen.from = screened_records;
  screen.finding = KeyFinding::kNone;
  screen.named = false;
  const int modulus_length =
      clamp_length(cert_field16(record, cert::kIssuerBits) / 8, static_cast<int>(cert::kModulusSize));
  // A modulus the check cannot work with leaves it not ready: the look then refuses.
  shared_factor_start(screen.check, &record.bytes[cert::kModulus], modulus_length);
}

AppendCheck appended_screen_check(AppendedKeyScreen& screen) {
  return {screen_appended_records, &screen, static_cast<off_t>(screen.from) * static_cast<off_t>(cert::kSize)};
}

ResultCode show_appended_refusal(OutStream& out, const AppendedKeyScreen& screen, const char** refusal) {
  return refuse_shared(out, screen.finding, screen.named, screen.serial, refusal);
}

void show_key_warnings(OutStream& out, const KeyWarnings& warnings) {
  for (int i = 0; i < warnings.count; ++i) out_printf(out, "\n>>>> Warning: %s", warnings.lines[i]);
}
