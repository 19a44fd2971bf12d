// Menu option 8: import an issuer key, sign its EMV Issuer Public Key
// Certificate with a CA key unlocked by the custodians, and append it to
// certif.bin. A signature is checked with the CA public key before it is
// kept, and the decrypted private exponent never outlives the signing.
#include "issuer/sign_certificate.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "certstore/certificate_store.h"
#include "base/bytes.h"
#include "console/field_input.h"
#include "base/hex_text.h"
#include "console/terminal.h"
#include "crypto/rsa_raw.h"
#include "crypto/secret.h"
#include "crypto/sha1.h"
#include "crypto/stack_wipe.h"
#include "custody/custodians.h"
#include "custody/token_key.h"
#include "issuer/certificate_layout.h"
#include "issuer/issuer_key_file.h"
#include "issuer/issuer_key_screening.h"
#include "keystore/ca_key_store.h"

namespace {

using issuer_key_limits::kMaxExponentBytes;
using issuer_key_limits::kMaxModulusBytes;
using issuer_key_limits::kMinExponentBytes;
using issuer_key_limits::kMinModulusBytes;
constexpr int kMaxKeyBytes = kRsaMaxBytes;
static_assert(kMaxModulusBytes == kMaxKeyBytes);

// within tells whether a length read from a record lies in [low, high].
bool within(int n, std::size_t low, std::size_t high) {
  return n >= 0 && static_cast<std::size_t>(n) >= low && static_cast<std::size_t>(n) <= high;
}

// ask_description stores the operator's text, NUL-terminated and zero-padded: 0 or 2.
ResultCode ask_description(CertificateRecord& record) {
  char text[cert::kDescriptionSize] = {};
  if (input_field("Textual description", static_cast<int>(cert::kDescriptionSize), FIELD_START_EMPTY, text) == 0) {
    return ResultCode::kCancelled;
  }
  // Characters left behind a Backspace must not reach the record.
  const std::size_t length = strnlen(text, cert::kDescriptionSize - 1);
  std::memset(&record.bytes[cert::kDescription], 0, cert::kDescriptionSize);
  std::memcpy(&record.bytes[cert::kDescription], text, length);
  return ResultCode::kSuccess;
}

void show_issuer_key(const CertificateRecord& record) {
  const auto& r = record.bytes;
  const int ni = clamp_length(cert_field16(record, cert::kIssuerBits) / 8, static_cast<int>(cert::kModulusSize));
  const int ei = clamp_length(cert_field16(record, cert::kExponentLength), static_cast<int>(cert::kExponentSize));
  put_char('\n');
  put_char('\n');
  print_hex_block(terminal(), "Issuer ", 12, 22, &r[cert::kIssuerId], static_cast<int>(cert::kIssuerIdSize));
  put_char('\n');
  print_hex_block(terminal(), "Modulus ", 12, 22, &r[cert::kModulus], ni);
  put_char('\n');
  print_hex_block(terminal(), "Exponent ", 12, 22, &r[cert::kExponent], ei);
}

bool decimal_byte(std::uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

// ask_expiration_date asks until the date is valid and accepted: 0 or 2.
ResultCode ask_expiration_date(CertificateRecord& record, const CaKeyRecord& ca_key_record) {
  const std::uint8_t ca_month = ca_key_record.bytes[ca_key::kExpiryMonth];
  const std::uint8_t ca_year = ca_key_record.bytes[ca_key::kExpiryYear];
  std::uint8_t& month = record.bytes[cert::kExpiryMonth];
  std::uint8_t& year = record.bytes[cert::kExpiryYear];
  for (;;) {
    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "Certificate Expiration Date (MMYY - up to %02X/%02X)", ca_month, ca_year);
    char digits[4] = {};
    std::uint16_t options = FIELD_BRACKETED | FIELD_RAW | FIELD_DIGITS;
    if (month != 0 && year != 0) {
      hex_encode(digits, &month, 1);
      hex_encode(digits + 2, &year, 1);
    } else {
      options |= FIELD_START_EMPTY;
    }
    if (input_field(prompt, 4, options, digits) == 0) return ResultCode::kCancelled;
    hex_decode(&month, digits, 1);
    hex_decode(&year, digits + 2, 1);
    // Typed digits are always decimal; a default taken from an input file
    // need not be, and such a date must not reach a certificate.
    if (month == 0 || month > 0x12 || !decimal_byte(month) || !decimal_byte(year)) {
      con_printf("\n** invalid value!");
      continue;
    }
    if (year < ca_year || (year == ca_year && month <= ca_month)) return ResultCode::kSuccess;
    if (ask_choice("\nDate exceeds CA Key expiration. Proceed (Y/N)?", "YN") == 'Y') return ResultCode::kSuccess;
  }
}

}  // namespace

CryptoResult sign_issuer_certificate(CertificateRecord& record, CaKeyRecord& ca_key_record) {
  // After unlocking, the area holds the clear private exponent.
  PrivateAreaWipe private_area(ca_key_record);
  auto& r = record.bytes;
  const auto& ca = ca_key_record.bytes;
  const int ca_bits = key_bits(ca_key_record);
  const int nca = ca_bits / 8;
  const int ni = cert_field16(record, cert::kIssuerBits) / 8;
  const int ei = cert_field16(record, cert::kExponentLength);
  // The layout below needs these sizes; a record outside them would make its
  // offsets leave their buffers.
  if (!within(nca, kMinModulusBytes, kMaxModulusBytes)) return {ResultCode::kCaKeyInvalid};
  if (!within(ni, kMinModulusBytes, kMaxModulusBytes) || !within(ei, kMinExponentBytes, kMaxExponentBytes)) {
    return {ResultCode::kInputFileInvalid};
  }

  r[cert::kCapkIndex] = ca[ca_key::kIndex];
  set_cert_field16(record, cert::kCaBits, ca_bits);

  namespace plain = cert_plaintext;
  const auto size = static_cast<std::size_t>(nca);
  const auto issuer_bytes = static_cast<std::size_t>(ni);
  const std::size_t key_field = plain::key_field_size(size);
  const std::size_t remainder = issuer_bytes > key_field ? issuer_bytes - key_field : 0;
  const std::size_t in_certificate = issuer_bytes - remainder;
  set_cert_field16(record, cert::kRemainderLength, static_cast<int>(remainder));

  Secret<kMaxModulusBytes> plaintext_holder;
  std::uint8_t* plaintext = plaintext_holder.data();
  const std::uint8_t* modulus = &r[cert::kModulus];
  const std::uint8_t* exponent = &r[cert::kExponent];
  std::memset(plaintext, plain::kPadByte, size);
  plaintext[plain::kHeader] = plain::kHeaderByte;
  plaintext[plain::kFormat] = plain::kFormatByte;
  std::memcpy(plaintext + plain::kIssuerId, &r[cert::kIssuerId], plain::kIssuerIdSize);
  plaintext[plain::kExpiryMonth] = r[cert::kExpiryMonth];
  plaintext[plain::kExpiryYear] = r[cert::kExpiryYear];
  std::memcpy(plaintext + plain::kSerial, &r[cert::kSerial], plain::kSerialSize);
  plaintext[plain::kHashAlgorithm] = plain::kSha1Indicator;
  plaintext[plain::kKeyAlgorithm] = plain::kRsaIndicator;
  plaintext[plain::kModulusLength] = static_cast<std::uint8_t>(ni);
  plaintext[plain::kExponentLength] = static_cast<std::uint8_t>(ei);
  std::memcpy(plaintext + plain::kKeyField, modulus, in_certificate);
  plaintext[plain::trailer(size)] = plain::kTrailerByte;

  // The Hash Result covers the Certificate Format through the key field's
  // padding, then the remainder, then the exponent.
  Sha1Context context;
  sha1_init(context);
  sha1_update(context, plaintext + plain::kFormat, plain::hash(size) - plain::kFormat);
  if (remainder != 0) sha1_update(context, modulus + in_certificate, remainder);
  sha1_update(context, exponent, static_cast<std::size_t>(ei));
  sha1_final(plaintext + plain::hash(size), context);

  CustodyKey custody_key;
  if (const ResultCode rc = collect_custodians(ca_key_record, CustodyMode::kVerify, custody_key);
      rc != ResultCode::kSuccess) {
    return {rc};
  }
  if (const ResultCode rc = unlock_ca_key_record(ca_key_record, custody_key); rc != ResultCode::kSuccess) return {rc};
  // A token-held key: the PIN is asked now, and the token signs.
  const bool in_token = token_held(ca_key_record);
  TokenKey token;
  if (in_token) {
    if (const ResultCode rc = open_token_key(ca_key_record, token); rc != ResultCode::kSuccess) return {rc};
  }

  con_printf("\n\nPlease, wait...");
  std::array<std::uint8_t, kMaxKeyBytes> signature{};
  const CryptoResult signed_rc =
      in_token ? CryptoResult{token_sign(token, ca_key_record, plaintext, signature.data())}
               : crypto_result(rsa_raw(plaintext, &ca[ca_key::kModulus], nca, &ca[ca_key::kPrivate], nca,
                                       signature.data()),
                               ResultCode::kRsaFailed);
  private_area.wipe();
  // The decryption's and the private operation's frames held the private exponent.
  wipe_stack();
  if (!signed_rc.ok()) return signed_rc;

  // A fault in the private-key computation must never be issued: the
  // signature has to give the plaintext back under the CA public key.
  std::uint8_t public_exponent_bytes[4];
  const int public_exponent_length = exponent_bytes(public_exponent(ca_key_record), public_exponent_bytes);
  std::array<std::uint8_t, kMaxKeyBytes> recovered{};
  if (rsa_raw(signature.data(), &ca[ca_key::kModulus], nca, public_exponent_bytes, public_exponent_length,
              recovered.data()) != 0 ||
      std::memcmp(recovered.data(), plaintext, static_cast<std::size_t>(nca)) != 0) {
    return {ResultCode::kCaKeyInvalid};
  }
  std::memcpy(&r[cert::kCertificate], signature.data(), static_cast<std::size_t>(nca));
  return {};
}

Outcome import_and_sign_issuer_key() {
  print_heading("Import Issuer Public Key");
  CertificateRecord record;
  if (const ResultCode rc = read_issuer_key_file(record); rc != ResultCode::kSuccess) return rc;
  // A key whose factors can be found is refused before anything is asked;
  // doubts are shown with the key and left to the operator's answer.
  KeyWarnings warnings;
  if (const ResultCode rc = screen_issuer_key(record, warnings); rc != ResultCode::kSuccess) return rc;

  const ResultCode serial_rc = lookup_certificate(record);
  if (serial_rc == ResultCode::kSuccess) return ResultCode::kSerialInUse;
  if (serial_rc != ResultCode::kCertificateNotFound) return serial_rc;

  if (const ResultCode rc = ask_description(record); rc != ResultCode::kSuccess) return rc;
  show_key_warnings(warnings);
  show_issuer_key(record);
  if (ask_choice("\n\nISSUER PUBLIC KEY IMPORTED.\nPROCEED (Y/N)? ", "YN") != 'Y') return ResultCode::kCancelled;

  print_heading("Create (sign) Issuer Public Key Certificate");
  CaKeyRecord ca_key_record;
  if (const ResultCode rc = lookup_ca_key(ca_key_record); rc != ResultCode::kSuccess) return rc;
  if (key_bits(ca_key_record) < cert_field16(record, cert::kIssuerBits)) return ResultCode::kCaKeyTooShort;
  if (const ResultCode rc = ask_expiration_date(record, ca_key_record); rc != ResultCode::kSuccess) return rc;
  if (const CryptoResult rc = sign_issuer_certificate(record, ca_key_record); !rc.ok()) {
    Outcome failed(rc.code);
    failed.library_code = rc.library_code;
    return failed;
  }
  return append_certificate(record);
}
