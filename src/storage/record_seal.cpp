// Record seal of the CA key and certificate stores.
#include "storage/record_seal.h"

#include <cstring>

void compute_record_seal(const std::uint8_t* image, std::uint8_t digest[kSha1Size]) {
  sha1(image, kSealOffset, digest);
}

void seal_record(std::uint8_t* image) { compute_record_seal(image, image + kSealOffset); }

bool record_seal_ok(const std::uint8_t* image) {
  std::uint8_t digest[kSha1Size];
  compute_record_seal(image, digest);
  return std::memcmp(digest, image + kSealOffset, kSealSize) == 0;
}
