// Reading every certified issuer modulus from certif.bin, in place in the
// store reader's buffer: a register of 100,000 certificates is read for each
// issuer key imported, so no record is copied. Ranges of it serve the search
// for the record that shares a prime, and the look under an append's lock at
// the records appended since the screening.
#include "certstore/issuer_moduli.h"

#include <cstring>

#include "certstore/certificate_store.h"

namespace {

// One half of a range in the search: its product, and the serial number of
// the last record taken into it (the record itself once the range is one).
struct RangeProduct {
  SharedFactorCheck check;
  std::uint8_t serial[cert::kSerialSize];
};

void add_to_range(void* context, const std::uint8_t* modulus, int length,
                  const std::uint8_t serial[cert::kSerialSize]) {
  auto& range = *static_cast<RangeProduct*>(context);
  const long before = range.check.multiplied;
  shared_factor_add(range.check, modulus, length, serial);
  if (range.check.multiplied != before) std::memcpy(range.serial, serial, cert::kSerialSize);
}

}  // namespace

Scan visit_issuer_moduli(StoreReader& store, long first, long end, IssuerModulusVisitor visit, void* context,
                         long* reached) {
  store.start_at(static_cast<off_t>(first) * static_cast<off_t>(cert::kSize));
  std::uint8_t scratch[cert::kSize];
  long at = first;
  for (; end == kToTheEnd || at < end; ++at) {
    int got = 0;
    const std::uint8_t* record = store.next_record(scratch, got);
    if (got == 0) {
      // A store only grows: a range read once is there for good.
      if (end != kToTheEnd) return Scan::kDamaged;
      break;
    }
    if (got != static_cast<int>(cert::kSize)) return Scan::kDamaged;
    if (record[cert::kInUse] == 0) continue;
    const int bits = static_cast<std::int16_t>(load_le16(&record[cert::kIssuerBits]));
    visit(context, &record[cert::kModulus], clamp_length(bits / 8, static_cast<int>(cert::kModulusSize)),
          &record[cert::kSerial]);
  }
  if (reached != nullptr) *reached = at;
  return Scan::kEnd;
}

ResultCode for_each_issuer_modulus(IssuerModulusVisitor visit, void* context, long* records) {
  StoreReader store(kCertificateStoreName);
  long reached = 0;
  switch (store.state()) {
    case StoreState::kAbsent: break;
    // A store that is there but cannot be read would hide the keys it holds.
    case StoreState::kDamaged: return ResultCode::kCertificateStoreDamaged;
    case StoreState::kReadable:
      if (visit_issuer_moduli(store, 0, kToTheEnd, visit, context, &reached) != Scan::kEnd) {
        return ResultCode::kCertificateStoreDamaged;
      }
      break;
  }
  if (records != nullptr) *records = reached;
  return ResultCode::kSuccess;
}

Scan find_sharing_certificate(StoreReader& store, const SharedFactorCheck& check, long first, long end,
                              std::uint8_t serial[cert::kSerialSize]) {
  // A check that never started finds a share everywhere: it names nothing.
  if (!check.ready || end <= first) return Scan::kEnd;
  RangeProduct part{check, {}};
  long low = first, high = end;
  // Whenever the range [low, high) shares a prime, one of its halves does:
  // the lower one is tried, and the upper one kept without a look when the
  // lower one does not, which makes the record named the first that shares.
  while (high - low > 1) {
    const long middle = low + (high - low) / 2;
    shared_factor_restart(part.check);
    if (const Scan scan = visit_issuer_moduli(store, low, middle, add_to_range, &part); scan != Scan::kEnd) {
      return scan;
    }
    if (shared_factor_found(part.check)) {
      high = middle;
    } else {
      low = middle;
    }
  }
  // The one record left is looked at too: the range given may share nothing.
  shared_factor_restart(part.check);
  if (const Scan scan = visit_issuer_moduli(store, low, high, add_to_range, &part); scan != Scan::kEnd) return scan;
  if (!shared_factor_found(part.check)) return Scan::kEnd;
  std::memcpy(serial, part.serial, cert::kSerialSize);
  return Scan::kRecord;
}

ResultCode name_sharing_certificate(const SharedFactorCheck& check, long records,
                                    std::uint8_t serial[cert::kSerialSize], bool& named) {
  named = false;
  StoreReader store(kCertificateStoreName);
  switch (store.state()) {
    case StoreState::kAbsent: return ResultCode::kSuccess;
    case StoreState::kDamaged: return ResultCode::kCertificateStoreDamaged;
    case StoreState::kReadable: break;
  }
  switch (find_sharing_certificate(store, check, 0, records, serial)) {
    case Scan::kRecord: named = true; return ResultCode::kSuccess;
    case Scan::kEnd: return ResultCode::kSuccess;
    case Scan::kDamaged: break;
  }
  return ResultCode::kCertificateStoreDamaged;
}
