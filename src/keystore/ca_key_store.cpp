// The CA key store cak.bin: a headerless run of 1024-byte records that only
// ever grows. Lookups scan it from the start; the first in-use record with
// the index wins, and a store that ends inside a record is reported, never guessed at.
#include "keystore/ca_key_store.h"

#include <array>
#include <cstring>

#include "base/bytes.h"
#include "base/installation.h"
#include "crypto/rsa_raw.h"
#include "storage/store_file.h"

namespace {

}  // namespace

bool ca_key_cleared(const std::uint8_t* image) {
  if (image[ca_key::kInUse] != 0) return false;
  CaKeyRecord record;
  std::memcpy(record.bytes.data(), image, ca_key::kSize);
  return capk_checksum_ok(record);
}

namespace {

// A CA key is known by its CAPK index, which a cleared record holds too.
constexpr RecordKey kIndexKey = {ca_key::kIndex, 1, ca_key_cleared};

}  // namespace

ResultCode find_ca_key(std::uint8_t index, CaKeyRecord& record, bool* foreign) {
  if (foreign != nullptr) *foreign = false;
  StoreReader store(kCaKeyStoreName);
  if (store.state() == StoreState::kDamaged) return ResultCode::kCaStoreDamaged;
  if (store.state() == StoreState::kReadable) {
    CaKeyRecord wanted;
    wanted.bytes[ca_key::kIndex] = index;
    switch (find_in_use(store, kIndexKey, wanted.bytes.data(), record.bytes.data())) {
      case Scan::kRecord:
        if (record.bytes[ca_key::kInUse] == 0) return ResultCode::kCaKeyInvalid;
        // A key that no entry of the journal accounts for was put there by
        // someone else, with passphrases of their own: it is never used.
        if (record_is_foreign(StoreId::kCaKeys,
                              static_cast<off_t>(store.position() - 1) * static_cast<off_t>(kRecordSize))) {
          if (foreign != nullptr) *foreign = true;
          return ResultCode::kCaKeyInvalid;
        }
        return capk_checksum_ok(record) ? ResultCode::kSuccess : ResultCode::kCaKeyInvalid;
      case Scan::kDamaged:
        return ResultCode::kCaStoreDamaged;
      case Scan::kEnd:
        break;
    }
  }
  record.bytes.fill(0);
  record.bytes[ca_key::kIndex] = index;
  return ResultCode::kKeyNotFound;
}


void capk_checksum(const CaKeyRecord& record, std::uint8_t digest[kSha1Size]) {
  std::uint8_t exponent[4];
  const int exponent_length = exponent_bytes(public_exponent(record), exponent);
  Sha1Context context;
  sha1_init(context);
  sha1_update(context, installation_rid().data(), installation_rid().size());
  sha1_update(context, &record.bytes[ca_key::kIndex], 1);
  // modulus_length clamps a damaged key length into the modulus field.
  sha1_update(context, &record.bytes[ca_key::kModulus], static_cast<std::size_t>(modulus_length(record)));
  sha1_update(context, exponent, static_cast<std::size_t>(exponent_length));
  sha1_final(digest, context);
}

bool capk_checksum_ok(const CaKeyRecord& record) {
  // A length the system never writes makes the record no key at all, however
  // its digest comes out (the modulus length would be a guess).
  if (!key_bits_valid(record)) return false;
  std::uint8_t digest[kSha1Size];
  capk_checksum(record, digest);
  return std::memcmp(digest, &record.bytes[ca_key::kChecksum], kSha1Size) == 0;
}

bool signature_recovers(const CaKeyRecord& record, std::span<const std::uint8_t> block,
                        std::span<const std::uint8_t> signature) {
  const int n = modulus_length(record);
  const auto size = static_cast<std::size_t>(n);
  if (block.size() != size || signature.size() != size) return false;
  std::uint8_t e[4];
  const int e_length = exponent_bytes(public_exponent(record), e);
  std::array<std::uint8_t, ca_key::kModulusSize> recovered{};
  return rsa_raw(signature.data(), &record.bytes[ca_key::kModulus], n, e, e_length, recovered.data()) ==
             RsaRawResult::kOk &&
         std::memcmp(recovered.data(), block.data(), size) == 0;
}


ResultCode append_ca_key(const CaKeyRecord& record, JournalNote* note) {
  static constexpr AppendRule kRule = append_rule(StoreId::kCaKeys, kIndexKey);
  return append_record(kCaKeyStoreName, record.bytes.data(), kRule, note);
}
