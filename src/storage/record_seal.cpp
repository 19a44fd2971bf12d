// Record seal of the CA key and certificate stores.
#include "storage/record_seal.h"

#include <cstring>

// Computes, stores and checks the SHA-1 that fills bytes 1004 to 1023 of a record, with
// compute_record_seal fixing the covered range for sealing and checking alike.
void compute_record_seal(const std::uint8_t* image, std::uint8_t digest[kSha1Size]) {
  sha1(image, kSealOffset, digest);
}

void seal_record(std::uint8_t* image) { compute_record_seal(image, image + kSealOffset); }

bool record_seal_ok(const std::uint8_t* image) {
  std::uint8_t digest[kSha1Size];
  compute_record_seal(image, digest);
  return std::memcmp(digest, image + kSealOffset, kSealSize) == 0;
}

bool sealed_when_in_use(const std::uint8_t* image) {
  if (image[kInUseOffset] != 0) return false;
  static_assert(kInUseOffset == 0, "the flag is the first byte the seal covers");
  const std::uint8_t in_use = 1;
  Sha1Context context;
  sha1_init(context);
  sha1_update(context, &in_use, 1);
  // The flag of 1 is fed first, then the image's other 1003 covered bytes, so the digest spans
  // 1004 bytes without changing the image.
  sha1_update(context, image + 1, kSealOffset - 1);
  std::uint8_t digest[kSha1Size];
  sha1_final(digest, context);
  return std::memcmp(digest, image + kSealOffset, kSealSize) == 0;
}
