// The record seal shared by both stores: SHA-1 of a record's bytes before
// the seal, kept in the seal's place of the record frame.
#pragma once
#include <cstdint>

#include "crypto/sha1.h"
#include "storage/record_frame.h"

static_assert(kSealSize == kSha1Size, "the seal is one SHA-1 digest");

// compute_record_seal digests the bytes of the image that the seal covers into digest.
void compute_record_seal(const std::uint8_t* image, std::uint8_t digest[kSha1Size]);
// seal_record stores the seal of the image in its seal's place.
void seal_record(std::uint8_t* image);
// record_seal_ok tells whether the image's seal is the seal of its other bytes.
bool record_seal_ok(const std::uint8_t* image);
// sealed_when_in_use is true for a record whose in-use flag is 0 but whose
// seal holds with the flag at 1: an in-use record whose flag was cleared
// behind the program's back, which never writes a flag of 0.
bool sealed_when_in_use(const std::uint8_t* image);
