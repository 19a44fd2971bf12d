// What an operation came to. Every layer passes these up by name; the menu
// turns them into its messages (app/result_messages) and the journal and the
// command line name them with result_name.
#pragma once
#include <cstddef>

// The numbers are what the menu's messages are indexed by and what stored
// journals name, so an existing code never changes its number; new codes go
// before kCount.
enum class ResultCode : int {
  kSuccess = 0,
  kBye = 1,
  kCancelled = 2,
  kInvalidOption = 3,
  kKeyNotFound = 4,
  kCaStoreDamaged = 5,
  kIndexInUse = 6,
  kWriteFailed = 7,
  kCaKeyInvalid = 8,
  kFileExists = 9,
  kCertificateNotFound = 10,
  kCertificateStoreDamaged = 11,
  kCertificateInvalid = 12,
  kSerialInUse = 13,
  kInputFileNotFound = 14,
  kInputFileInvalid = 15,
  kCaKeyTooShort = 16,
  // The key-pair generator or the raw RSA operation failed; the library's own
  // number travels beside the code (Outcome::library_code).
  kKeyGenerationFailed = 17,
  kRsaFailed = 18,
  // Revocation: the certificate is revoked already, no certificate has the
  // serial number typed, revoked.bin cannot be read whole and sound.
  kCertificateRevoked = 19,
  kSerialUnknown = 20,
  kRevocationStoreDamaged = 21,
  kCount
};

inline constexpr std::size_t kResultCodeCount = static_cast<std::size_t>(ResultCode::kCount);

// result_number is the code's number, as the menu and the journal show it.
constexpr int result_number(ResultCode code) { return static_cast<int>(code); }

// result_name is the code's name in lower snake case ("ca_key_invalid").
const char* result_name(ResultCode code);
