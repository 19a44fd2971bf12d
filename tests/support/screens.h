// Expected screen text shared by the tests: the main menu as the operator
// sees it, the pause, the section headings and the prompts and fields that
// several dialogues draw. Written out from the screen layout, never taken
// from the program.
#pragma once
#include <mbedtls/sha256.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/hex.h"

// kMenu is the banner and the menu, up to the choice prompt.
inline const std::string kMenu =
    "\n\n\n\n\n"
    "\n==============================[Sigilmaker]=============================="
    "\n       EMV Certification Authority key generator and signing tool"
    "\n"
    "\n"
    "\nVersion 1.02 - Oct/10/2012       Sigilmaker project   (ca-support)"
    "\n========================================================================"
    "\n"
    "\nKey management options:              Signature options:"
    "\n"
    "\n1 - List CA keys                     7 - List issuer certificates"
    "\n2 - Create new CA key pair           8 - Import & sign issuer public key"
    "\n3 - Verify key integrity             9 - Export issuer certificate"
    "\n4 - Export CA public keys"
    "\n                                     R - Revoke issuer certificate"
    "\n                                     L - Export revocation list"
    "\n"
    "\nX - Exit"
    "\n"
    "\n>? ";

// kPause is the pause after a result: the words, then, once a key is
// pressed, the words erased.
inline const std::string kPause =
    "\n(press any key)"
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
    "               "
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";

// kBye is what follows the menu's prompt when X is pressed: its echo, the
// result and the last pause.
inline const std::string kBye =
    "X\n\nBYE!"
    "\n(press any key)"
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
    "               "
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";

// erased is how n characters are taken back off the screen: n backspaces,
// n blanks, n backspaces.
inline std::string erased(std::size_t n) { return std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b'); }

// crlf gives text with every line end as CR LF, as the export files hold it
// and as a terminal shows the program's output.
inline std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Section headings.
inline const std::string kCreateKeyHeading =
    "\n\n\n-------------------------------------------------"
    "\nCreate a new Certification Authority key pair"
    "\n-------------------------------------------------\n";
inline const std::string kVerifyKeyHeading =
    "\n\n\n-------------------------------------------------"
    "\nVerify a Certification Authority key integrity"
    "\n-------------------------------------------------\n";
inline const std::string kExportCaKeysHeading =
    "\n\n\n-------------------------------------------------"
    "\nExport all CA Public Keys to a text file"
    "\n-------------------------------------------------\n";
inline const std::string kImportIssuerKeyHeading =
    "\n\n\n-------------------------------------------------"
    "\nImport Issuer Public Key"
    "\n-------------------------------------------------\n";
inline const std::string kSignCertificateHeading =
    "\n\n\n-------------------------------------------------"
    "\nCreate (sign) Issuer Public Key Certificate"
    "\n-------------------------------------------------\n";
inline const std::string kExportCertificateHeading =
    "\n\n\n-------------------------------------------------"
    "\nExport Issuer Public Key Certificate"
    "\n-------------------------------------------------\n";

// Listing headers, up to the first row.
inline const std::string kCaKeyListHeader =
    "\n\nRegistered CA Keys:"
    "\n\nIndex  Size  Expiration  Exponent  Custd  Modulus"
    "\n-----------------------------------------------------------------------------";
inline const std::string kCertificateListHeader =
    "\n\nRegistered Issuer Certificates:"
    "\n\nSerNum  CAPK  Issuer    Expiration  Description"
    "\n-----------------------------------------------------------------------------";

// Free-text prompts; what is typed follows.
inline const std::string kFileNamePrompt = "\n-> Enter file name (with path and extension) : ";
inline const std::string kExportNamePrompt = "\n-> Enter file name (with path and NO extension) : ";
// The description field's prompt says how much it takes.
inline const std::string kDescriptionPrompt = "\n-> Textual description (up to 31 characters) : ";

// Bracketed fields: the empty brackets, then a carriage return and the
// prompt again, so that what is typed lands inside them.
inline const std::string kIndexField = "\n-> CAPK Index (00-FF) : [  ]\r-> CAPK Index (00-FF) : [";
inline const std::string kSerialField =
    "\n-> Certificate Serial Number (hex) : [      ]\r-> Certificate Serial Number (hex) : [";
inline const std::string kExpiryField = "\n-> Expiration date (MMYY) : [    ]\r-> Expiration date (MMYY) : [";

// certificate_date_field is the certificate's expiration date field, which
// names the CA key's own expiry ("12/30").
inline std::string certificate_date_field(const std::string& ca_expiry, const std::string& typed) {
  const std::string prompt = "-> Certificate Expiration Date (MMYY - up to " + ca_expiry + ") : [";
  return "\n" + prompt + "    ]\r" + prompt + typed;
}

// labelled_hex is a block of bytes as the issuer key import shows it: the
// label filled with dots to 12 columns, then 22 bytes a line, each after a
// blank, and further lines indented by 12 blanks.
inline std::string labelled_hex(const std::string& label, const ByteVec& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 0) out += label + std::string(12 - label.size(), '.');
    else if (i % 22 == 0) out += "\n" + std::string(12, ' ');
    out += " " + hex_of(&bytes[i], 1);
  }
  return out;
}

// issuer_key_summary is what the import shows under the key, for the
// custodians to compare with the issuer's covering letter: the key's
// length, and the request file's SHA-256 (digested here with mbed TLS
// directly, in lower case as sha256sum writes it).
inline std::string issuer_key_summary(std::size_t modulus_bytes, const std::string& file) {
  unsigned char digest[32];
  mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(file.data()), file.size(), digest, 0);
  std::string hex = hex_of(digest, 32);
  for (char& c : hex) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return "\nLength...... " + std::to_string(8 * modulus_bytes) + " bits\nFile SHA-256 " + hex;
}

// The number prompts of a key creation, and the refusal of a value.
inline const std::string kKeyLengthPrompt = "\n-> Key length, in bits (512 -> 1984) : ";
inline const std::string kExponentPrompt = "\n-> Public Exponent (usually 3 or 65537) : ";
inline const std::string kCustodiansPrompt = "\n-> Number of custodians (1 -> 5) : ";
inline const std::string kInvalid = "\n** invalid value!";

// refused is a prompt answered with each of values in turn, each refused.
inline std::string refused(const std::string& prompt, std::initializer_list<std::string_view> values) {
  std::string out;
  for (std::string_view value : values) {
    out += prompt;
    out += value;
    out += kInvalid;
  }
  return out;
}

// custodian_prompt is the passphrase prompt of custodian k.
inline std::string custodian_prompt(int k) { return "\n-> Custodian #" + std::to_string(k) + " - Enter passphrase : "; }
// secret_typed is the echo of a passphrase of n characters, erased on Enter.
inline std::string secret_typed(std::size_t n) { return std::string(n, '*') + erased(n); }
// kStars stands after every passphrase taken, whatever its length.
inline const std::string kStars = "********************************";
// custodian_screen is custodian k typing a passphrase of n characters.
inline std::string custodian_screen(int k, std::size_t n) {
  return "\n" + custodian_prompt(k) + secret_typed(n) + kStars;
}
// confirm_prompt is the second passphrase prompt of custodian k at enrolment.
inline std::string confirm_prompt(int k) { return "\n-> Custodian #" + std::to_string(k) + " - Confirm passphrase : "; }
// enrol_screen is custodian k of a new key typing a passphrase of n
// characters and typing it again.
inline std::string enrol_screen(int k, std::size_t n) {
  return custodian_screen(k, n) + confirm_prompt(k) + secret_typed(n) + kStars;
}
// enrol_keys is what a custodian of a new key types: the passphrase, twice.
inline std::string enrol_keys(const std::string& passphrase) { return passphrase + "\r" + passphrase + "\r"; }
// recap is the block that repeats a new key's choices before its
// confirmation; held is where it will be held ("cak.bin", or the token).
inline std::string recap(const std::string& index, int bits, const std::string& expiry, unsigned exponent,
                         int custodians, const std::string& held = "cak.bin") {
  return "\n\nNew CA key:\n  CAPK index      : " + index + "\n  Key length      : " + std::to_string(bits) +
         " bits\n  Expiration date : " + expiry + "\n  Public exponent : " + std::to_string(exponent) +
         "\n  Custodians      : " + std::to_string(custodians) + "\n  Held in         : " + held;
}
// kPastDate is the question after an expiry month that has gone by.
inline const std::string kPastDate = "\nDate is in the past. Proceed (Y/N)?";
// kMismatch follows a confirmation that differs from the passphrase.
inline const std::string kMismatch = "\n>>>> Passphrases do not match. Type both again....";
// kAccepted overwrites the middle of the stars when a passphrase is recognized.
inline const std::string kAccepted = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b [ACCEPTED!] ";
inline const std::string kNotRecognized = "\n>>>> Passphrase not recognized. Try again....";
