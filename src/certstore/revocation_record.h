// The revocation record: the 1024-byte image of one revoked issuer
// certificate in revoked.bin, in the frame every store shares
// (storage/record_frame.h). A revocation is never taken back: the store only
// grows, and a record is never rewritten once appended.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/calendar.h"
#include "storage/record_frame.h"

namespace revoked {
inline constexpr std::size_t kInUse = kInUseOffset;  // 1 byte; 0 = passed over
inline constexpr std::size_t kSerial = 1;            // 3 bytes, as in the certificate record
inline constexpr std::size_t kSerialSize = 3;
inline constexpr std::size_t kRid = 4;               // 5 bytes, the installation RID
inline constexpr std::size_t kRidSize = 5;
inline constexpr std::size_t kCapkIndex = 9;         // 1 byte, the CA key that signed the certificate
inline constexpr std::size_t kDate = 10;             // 8 ASCII digits, YYYYMMDD
inline constexpr std::size_t kDateSize = 8;
inline constexpr std::size_t kReason = 18;           // 1 byte, 1 to kRevocationReasonCount
inline constexpr std::size_t kCertificateSha256 = 19;  // 32 bytes, of the certificate's whole record
inline constexpr std::size_t kCertificateSha256Size = 32;
inline constexpr std::size_t kReserved = 51;         // zero
inline constexpr std::size_t kReservedSize = 953;
inline constexpr std::size_t kSeal = kSealOffset;    // SHA-1 of the bytes before it
inline constexpr std::size_t kSize = kRecordSize;
// What a terminal's revocation list holds of an entry: RID, CA key index, serial number.
inline constexpr std::size_t kEntrySize = kRidSize + 1 + kSerialSize;
}  // namespace revoked

struct RevocationRecord {
  std::array<std::uint8_t, revoked::kSize> bytes{};
};
static_assert(sizeof(RevocationRecord) == kRecordSize);
static_assert(revoked::kInUse + 1 == revoked::kSerial, "the fields follow the frame's in-use flag");
static_assert(revoked::kSerial + revoked::kSerialSize == revoked::kRid);
static_assert(revoked::kRid + revoked::kRidSize == revoked::kCapkIndex);
static_assert(revoked::kCapkIndex + 1 == revoked::kDate);
static_assert(revoked::kDate + revoked::kDateSize == revoked::kReason);
static_assert(revoked::kReason + 1 == revoked::kCertificateSha256);
static_assert(revoked::kCertificateSha256 + revoked::kCertificateSha256Size == revoked::kReserved);
static_assert(revoked::kReserved + revoked::kReservedSize == revoked::kSeal, "the reserved bytes reach the frame's seal");
static_assert(revoked::kEntrySize == 9);
static_assert(revoked::kDateSize == kDateTextSize, "the date is kept as the calendar writes it");

// RevocationView reads a revocation image where it lies: in a record, or
// in a store reader's buffer while a scan passes over it. The readers below
// take one, so a record is passed as it is.
struct RevocationView {
  RevocationView(const RevocationRecord& r) : bytes(r.bytes.data()) {}  // NOLINT(google-explicit-constructor)
  explicit RevocationView(const std::uint8_t* image) : bytes(image) {}
  const std::uint8_t* bytes;
};

// revocation_serial is the revoked certificate's serial number.
inline std::span<const std::uint8_t, revoked::kSerialSize> revocation_serial(RevocationView r) {
  return std::span<const std::uint8_t, revoked::kSerialSize>(r.bytes + revoked::kSerial, revoked::kSerialSize);
}
inline std::span<const std::uint8_t, revoked::kRidSize> revocation_rid(RevocationView r) {
  return std::span<const std::uint8_t, revoked::kRidSize>(r.bytes + revoked::kRid, revoked::kRidSize);
}
// revocation_ca_index is the index of the CA key that signed the certificate.
inline std::uint8_t revocation_ca_index(RevocationView r) { return r.bytes[revoked::kCapkIndex]; }
// revocation_date is the eight characters YYYYMMDD as stored, unchecked.
inline std::string_view revocation_date(RevocationView r) {
  return {reinterpret_cast<const char*>(r.bytes + revoked::kDate), revoked::kDateSize};
}
// revocation_reason is the reason byte as stored, unchecked.
inline std::uint8_t revocation_reason(RevocationView r) { return r.bytes[revoked::kReason]; }
inline std::span<const std::uint8_t, revoked::kCertificateSha256Size> revocation_certificate_sha256(RevocationView r) {
  return std::span<const std::uint8_t, revoked::kCertificateSha256Size>(r.bytes + revoked::kCertificateSha256,
                                                                        revoked::kCertificateSha256Size);
}

// Why a certificate was revoked: a reason byte of 1 to kRevocationReasonCount,
// in the order of revocation_reason_text's reasons. The numbers are what
// records hold and the keys the operator presses, so they never change.
inline constexpr int kRevocationReasonCount = 5;

// revocation_reason_text is the reason as the operator and the list read it
// ("Issuer key compromised"); "unknown" for a byte that names none.
const char* revocation_reason_text(std::uint8_t reason);
// revocation_reason_name is the reason in lower snake case
// ("issuer_key_compromised"), for the journal and the command line.
const char* revocation_reason_name(std::uint8_t reason);
