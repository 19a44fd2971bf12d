// SHA-256 (FIPS 180-4) for what the CA records about its own work: digests
// of appended records and of the files it hands out. Nothing secret is ever
// fed to it; SHA-1 stays the digest of the EMV formats.
#pragma once
#include <cstddef>
#include <cstdint>

#include <mbedtls/sha256.h>

#include "base/outcome.h"

// A running SHA-256 computation; wiped when it goes out of scope all the same.
struct Sha256Context {
  Sha256Context();
  ~Sha256Context();
  Sha256Context(const Sha256Context&) = delete;
  Sha256Context& operator=(const Sha256Context&) = delete;
  mbedtls_sha256_context ctx;
};

// sha256_init starts a new message.
void sha256_init(Sha256Context& context);
// sha256_update appends length bytes (0 allowed) to the message.
void sha256_update(Sha256Context& context, const std::uint8_t* bytes, std::size_t length);
// sha256_final pads and writes the 32-byte digest.
void sha256_final(Sha256Digest& digest, Sha256Context& context);
// sha256 digests one contiguous buffer.
Sha256Digest sha256(const std::uint8_t* bytes, std::size_t length);
