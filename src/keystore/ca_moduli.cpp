// Reading the CA keys' moduli from cak.bin, in place in the store reader's
// buffer; the encrypted private exponents beside them are never looked at.
#include "keystore/ca_moduli.h"

#include "keystore/ca_key_record.h"
#include "keystore/ca_key_store.h"
#include "storage/store_file.h"

ResultCode for_each_ca_modulus(CaModulusVisitor visit, void* context) {
  StoreReader store(kCaKeyStoreName);
  switch (store.state()) {
    case StoreState::kAbsent: return ResultCode::kSuccess;
    // A store that is there but cannot be read would hide the keys it holds.
    case StoreState::kDamaged: return ResultCode::kCaStoreDamaged;
    case StoreState::kReadable: break;
  }
  std::uint8_t scratch[ca_key::kSize];
  const std::uint8_t* record = nullptr;
  for (;;) {
    switch (next_in_use(store, record, scratch)) {
      case Scan::kEnd: return ResultCode::kSuccess;
      case Scan::kDamaged: return ResultCode::kCaStoreDamaged;
      case Scan::kRecord: break;
    }
    // The same clamp as modulus_length, on the record in place.
    int length = static_cast<std::int16_t>(load_le16(&record[ca_key::kBits])) / 8;
    if (length < 0) length = 0;
    if (length > static_cast<int>(ca_key::kModulusSize)) length = static_cast<int>(ca_key::kModulusSize);
    visit(context, &record[ca_key::kModulus], length, record[ca_key::kIndex]);
  }
}
