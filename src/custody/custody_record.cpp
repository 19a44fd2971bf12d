// Custody records: reading through the bounds-checked cursor, making a
// generation (split, derive, seal) and opening one (derive, open, combine).
#include "custody/custody_record.h"

#include <cstring>

#include "base/byte_cursor.h"
#include "base/bytes.h"
#include "crypto/random_bytes.h"
#include "storage/record_seal.h"

namespace {

// Reads the next four bytes least significant first, so 01 02 00 00 gives 513. When fewer than
// four are left it answers false and out keeps its old value.
bool take_le32(ByteCursor& cursor, std::uint32_t& out) {
  const std::uint8_t* bytes = nullptr;
  if (!cursor.take(4, bytes)) return false;
  out = load_le32(bytes);
  return true;
}

// label_field_valid: 1..24 printable ASCII characters, then NULs to the end of the field.
bool label_field_valid(const std::uint8_t* field) {
  std::size_t length = 0;
  while (length < custody::kLabelSize && field[length] >= 0x20 && field[length] <= 0x7E) ++length;
  if (length == 0) return false;
  // The count above also stops at an unprintable byte, which is caught here because it is not NUL:
  // "AB" followed by 0x01 stops at length 2 and fails at once. A label of the full 24 characters
  // leaves nothing to check, so the field need not end in a NUL.
  for (std::size_t i = length; i < custody::kLabelSize; ++i)
    if (field[i] != 0) return false;
  return true;
}

// Holds a requested label to the rule label_field_valid applies on reading, so a label accepted
// here and copied into the zeroed record reads back as valid. Bytes from 0x80 up are refused
// whether char is signed (negative, below 0x20) or unsigned (above 0x7E).
bool label_text_valid(std::string_view label) {
  if (label.empty() || label.size() > custody::kLabelSize) return false;
  for (char c : label)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

bool all_zero(const std::uint8_t* bytes, std::size_t n) {
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any = static_cast<std::uint8_t>(any | bytes[i]);
  return any == 0;
}

// same_text compares two passphrases without stopping at the first difference.
bool same_text(std::string_view a, std::string_view b) {
  // Lengths that differ answer at once, which also keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// The inputs of custodian m's derivation and seal, both made of stored
// bytes alone, so that anyone holding the record can rebuild them.
void custodian_salt(const CustodyRecord& r, int m, std::uint8_t out[custody::kCustodianSaltSize]) {
  std::memcpy(out, &r.bytes[custody::kSalt], custody::kSaltSize);
  // The number after the shared salt gives each custodian a salt of their own: custodian 3 derives
  // with the record's salt followed by 0x03.
  out[custody::kSaltSize] = static_cast<std::uint8_t>(m);
}

void associated_data(const CustodyRecord& r, int m, std::uint8_t out[custody::kAssociatedSize]) {
  // From the index up to the first slot: generation, quorum, derivation costs and salt are all
  // bound into each share's seal, so changing one of them stops the shares from opening. The
  // in-use flag comes before the index and stays outside, which lets it be set after the shares
  // are sealed.
  constexpr std::size_t kHeader = custody::kSlots - custody::kIndex;
  std::memcpy(out, &r.bytes[custody::kIndex], kHeader);
  out[kHeader] = static_cast<std::uint8_t>(m);
  std::memcpy(out + kHeader + 1, &r.bytes[custody_slot(m) + custody::kSlotLabel], custody::kLabelSize);
}

CustodyResult from_seal(const SealResult& s, int custodian) {
  switch (s.status) {
    case SealStatus::kOk: return {};
    case SealStatus::kNotRecognized: return {CustodyStatus::kNotRecognized, custodian, 0};
    case SealStatus::kBadParameters: return {CustodyStatus::kBadRequest, custodian, 0};
    case SealStatus::kDerivationFailed: return {CustodyStatus::kDerivationFailed, custodian, s.library_code};
    // Leaves the switch for the return below, which also takes a status value that has no case.
    case SealStatus::kCipherFailed: break;
  }
  return {CustodyStatus::kCipherFailed, custodian, s.library_code};
}

// seal_share writes custodian m's nonce, sealed share and tag; the header
// and m's label must be in the record already, as the seal covers them.
CustodyResult seal_share(CustodyRecord& r, int m, std::string_view passphrase, const ShamirShare& share,
                         const Argon2Parameters& kdf) {
  const std::size_t slot = custody_slot(m);
  if (const int ret = random_bytes(&r.bytes[slot + custody::kSlotNonce], kGcmNonceSize); ret != 0)
    return {CustodyStatus::kRandomFailed, m, ret};
  std::uint8_t salt[custody::kCustodianSaltSize];
  std::uint8_t associated[custody::kAssociatedSize];
  custodian_salt(r, m, salt);
  associated_data(r, m, associated);
  PassphraseKey key;
  SealResult s = derive_passphrase_key(passphrase, kdf, salt, key);
  // A failed derivation skips the sealing, and its status and library code pass through from_seal
  // to the caller.
  if (s.ok())
    s = seal_under_key(key, &r.bytes[slot + custody::kSlotNonce], associated, share.y.bytes,
                       &r.bytes[slot + custody::kSlotShare], &r.bytes[slot + custody::kSlotTag]);
  return from_seal(s, m);
}

}  // namespace

// Checks run from the outside in: size, in-use flag, seal, then the fields in stored order. An
// unused record is therefore reported as kNotInUse whatever its seal, and the header is filled
// only when everything is sound.
CustodyCheck read_custody_record(const std::uint8_t* image, std::size_t size, CustodyHeader& header) {
  if (image == nullptr || size < custody::kSize) return CustodyCheck::kTruncated;
  // Bounded to the record's own size, so bytes after it in a longer image are ignored.
  ByteCursor cursor(image, custody::kSize);
  std::uint8_t in_use = 0;
  if (!cursor.take_u8(in_use)) return CustodyCheck::kTruncated;
  if (in_use == 0) return CustodyCheck::kNotInUse;
  if (!record_seal_ok(image)) return CustodyCheck::kSealBroken;

  CustodyHeader h;
  std::uint8_t needed = 0, custodians = 0, kdf = 0, version = 0;
  if (!cursor.take_u8(h.capk_index) || !take_le32(cursor, h.generation) || !cursor.take_u8(needed) ||
      !cursor.take_u8(custodians) || !cursor.take_u8(kdf) || !cursor.take_u8(version) ||
      !take_le32(cursor, h.kdf.memory_kib) || !take_le32(cursor, h.kdf.passes) || !take_le32(cursor, h.kdf.lanes) ||
      !cursor.copy_to(custody::kSaltSize, h.salt.data()))
    return CustodyCheck::kTruncated;
  if (h.generation == 0) return CustodyCheck::kBadGeneration;
  // Keeps 1 <= needed <= custodians <= kMaxCustodians: 3 of 5 passes, 3 of 2 does not. The upper
  // bound also sizes the share arrays of the functions below.
  if (custodians < 1 || custodians > custody::kMaxCustodians || needed < 1 || needed > custodians)
    return CustodyCheck::kBadQuorum;
  // The costs are checked here because open_custodian_share derives with the stored values.
  if (kdf != custody::kKdfArgon2id || version != custody::kKdfVersion13 || !argon2_parameters_valid(h.kdf))
    return CustodyCheck::kBadKdf;
  h.needed = needed;
  h.custodians = custodians;

  // Walks every slot, used or not, so that the cursor ends at the unused tail. With three
  // custodians, slots 1 to 3 need a valid label and the later ones must be all zero.
  for (int m = 1; m <= custody::kMaxCustodians; ++m) {
    const std::uint8_t* slot = nullptr;
    if (!cursor.take(custody::kSlotSize, slot)) return CustodyCheck::kTruncated;
    if (m > custodians) {
      if (!all_zero(slot, custody::kSlotSize)) return CustodyCheck::kBadSlot;
      continue;
    }
    if (!label_field_valid(slot + custody::kSlotLabel)) return CustodyCheck::kBadLabel;
    std::memcpy(h.labels[m - 1].text, slot + custody::kSlotLabel, custody::kLabelSize);
  }
  const std::uint8_t* unused = nullptr;
  if (!cursor.take(custody::kUnusedSize, unused)) return CustodyCheck::kTruncated;
  if (!all_zero(unused, custody::kUnusedSize)) return CustodyCheck::kBadUnused;
  header = h;
  return CustodyCheck::kSound;
}

CustodyResult make_custody_record(const CustodyRequest& request, const CustodySecret& secret, CustodyRecord& record) {
  // The zeroes serve as label padding, empty slots and the unused tail, which read_custody_record
  // insists on. A refused request also leaves a record that reads as not in use.
  record.bytes.fill(0);
  const int n = static_cast<int>(request.enrolments.size());
  if (n < 1 || n > custody::kMaxCustodians || request.needed < 1 || request.needed > n || request.generation == 0 ||
      !argon2_parameters_valid(request.kdf))
    return {CustodyStatus::kBadRequest, 0, 0};
  // Every enrolment is checked before any random bytes are drawn or keys derived. Of two equal
  // passphrases the later custodian is named: if 2 and 4 match, the result carries 4.
  for (int m = 1; m <= n; ++m) {
    const CustodianEnrolment& e = request.enrolments[static_cast<std::size_t>(m - 1)];
    if (!label_text_valid(e.label)) return {CustodyStatus::kBadRequest, m, 0};
    for (int other = 1; other < m; ++other)
      if (same_text(request.enrolments[static_cast<std::size_t>(other - 1)].passphrase, e.passphrase))
        return {CustodyStatus::kSamePassphrase, m, 0};
  }

  record.bytes[custody::kIndex] = request.capk_index;
  store_le32(&record.bytes[custody::kGeneration], request.generation);
  record.bytes[custody::kNeeded] = static_cast<std::uint8_t>(request.needed);
  record.bytes[custody::kCustodians] = static_cast<std::uint8_t>(n);
  record.bytes[custody::kKdf] = custody::kKdfArgon2id;
  record.bytes[custody::kKdfVersion] = custody::kKdfVersion13;
  store_le32(&record.bytes[custody::kMemory], request.kdf.memory_kib);
  store_le32(&record.bytes[custody::kPasses], request.kdf.passes);
  store_le32(&record.bytes[custody::kLanes], request.kdf.lanes);
  CustodyResult result;
  // The salt must be in place before the first share is sealed, since both the derivation and the
  // associated data read it from the record.
  if (const int ret = random_bytes(&record.bytes[custody::kSalt], custody::kSaltSize); ret != 0)
    result = {CustodyStatus::kRandomFailed, 0, ret};
  ShamirShare shares[custody::kMaxCustodians];
  if (result.ok()) {
    int code = 0;
    if (shamir_split(secret, request.needed, n, shares, &code) != ShamirStatus::kOk)
      result = {CustodyStatus::kRandomFailed, 0, code};
  }
  // Stops at the first failure and keeps its result. The share's x is not stored: opening rebuilds
  // it from the slot number, so shares[m - 1] must go to custodian m.
  for (int m = 1; result.ok() && m <= n; ++m) {
    const CustodianEnrolment& e = request.enrolments[static_cast<std::size_t>(m - 1)];
    std::memcpy(&record.bytes[custody_slot(m) + custody::kSlotLabel], e.label.data(), e.label.size());
    result = seal_share(record, m, e.passphrase, shares[m - 1], request.kdf);
  }
  if (!result.ok()) {
    // Shares already sealed are cleared too, so no half-made generation is left behind.
    record.bytes.fill(0);
    return result;
  }
  // Set only once every share is sealed, and before seal_record, which has to work on the finished
  // image.
  record.bytes[custody::kInUse] = 1;
  seal_record(record.bytes.data());
  return result;
}

CustodyResult open_custodian_share(const CustodyRecord& record, int number, std::string_view passphrase,
                                   ShamirShare& share) {
  // Cleared before any check, so each failure below returns with x at 0 and y wiped.
  share.x = 0;
  share.y.wipe();
  CustodyHeader header;
  const CustodyCheck check = read_custody_record(record.bytes.data(), record.bytes.size(), header);
  if (check != CustodyCheck::kSound) return {CustodyStatus::kDamaged, 0, 0, check};
  if (number < 1 || number > header.custodians) return {CustodyStatus::kUnknownCustodian, number, 0};
  std::uint8_t salt[custody::kCustodianSaltSize];
  std::uint8_t associated[custody::kAssociatedSize];
  custodian_salt(record, number, salt);
  associated_data(record, number, associated);
  const std::size_t slot = custody_slot(number);
  PassphraseKey key;
  // Repeats seal_share's derivation with the costs stored in the record, so a record made with
  // other costs than today's still opens.
  SealResult s = derive_passphrase_key(passphrase, header.kdf, salt, key);
  if (s.ok())
    s = open_under_key(key, &record.bytes[slot + custody::kSlotNonce], associated,
                       {&record.bytes[slot + custody::kSlotShare], kShamirSecretSize},
                       &record.bytes[slot + custody::kSlotTag], share.y.data());
  if (!s.ok()) {
    // Drops whatever the failed opening may have written to y.
    share.y.wipe();
    return from_seal(s, number);
  }
  share.x = static_cast<std::uint8_t>(number);
  return {};
}

CustodyResult open_custody_record(const CustodyRecord& record, std::span<const CustodianAnswer> answers,
                                  CustodySecret& secret) {
  secret.wipe();
  CustodyHeader header;
  const CustodyCheck check = read_custody_record(record.bytes.data(), record.bytes.size(), header);
  if (check != CustodyCheck::kSound) return {CustodyStatus::kDamaged, 0, 0, check};
  // More answers than needed are accepted, up to the number of custodians: a 3 of 5 record takes
  // 3, 4 or 5.
  if (answers.size() < static_cast<std::size_t>(header.needed)) return {CustodyStatus::kTooFew, 0, 0};
  if (answers.size() > static_cast<std::size_t>(header.custodians)) return {CustodyStatus::kBadRequest, 0, 0};
  // Numbers are checked before any passphrase is tried, as each try costs a full Argon2
  // derivation. Answers from 2, 4 and 2 are refused at the third, because a repeated share adds
  // nothing to the quorum.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const int number = answers[i].number;
    if (number < 1 || number > header.custodians) return {CustodyStatus::kUnknownCustodian, number, 0};
    for (std::size_t j = 0; j < i; ++j)
      if (answers[j].number == number) return {CustodyStatus::kCustodianTwice, number, 0};
  }
  ShamirShare shares[custody::kMaxCustodians];
  // Every answer given must open, even those beyond the quorum: one wrong passphrase among four
  // ends a 3 of 5 opening, with that custodian's number in the result.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const CustodyResult r = open_custodian_share(record, answers[i].number, answers[i].passphrase, shares[i]);
    if (!r.ok()) return r;
  }
  // Only the entries filled above are passed on, not the whole array.
  if (shamir_combine({shares, answers.size()}, secret) != ShamirStatus::kOk) return {CustodyStatus::kBadRequest, 0, 0};
  return {};
}
