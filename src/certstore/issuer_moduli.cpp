// Reading every certified issuer modulus from certif.bin, in place in the
// store reader's buffer: a register of 100,000 certificates is read for each
// issuer key imported, so no record is copied.
#include "certstore/issuer_moduli.h"

#include "certstore/certificate_store.h"
#include "storage/store_file.h"

ResultCode for_each_issuer_modulus(IssuerModulusVisitor visit, void* context) {
  StoreReader store(kCertificateStoreName);
  switch (store.state()) {
    case StoreState::kAbsent: return ResultCode::kSuccess;
    // A store that is there but cannot be read would hide the keys it holds.
    case StoreState::kDamaged: return ResultCode::kCertificateStoreDamaged;
    case StoreState::kReadable: break;
  }
  std::uint8_t scratch[cert::kSize];
  const std::uint8_t* record = nullptr;
  for (;;) {
    switch (next_in_use(store, record, scratch)) {
      case Scan::kEnd:
        return ResultCode::kSuccess;
      case Scan::kDamaged:
        return ResultCode::kCertificateStoreDamaged;
      case Scan::kRecord:
        break;
    }
    const int bits = static_cast<std::int16_t>(load_le16(&record[cert::kIssuerBits]));
    visit(context, &record[cert::kModulus], clamp_length(bits / 8, static_cast<int>(cert::kModulusSize)),
          &record[cert::kSerial]);
  }
}
