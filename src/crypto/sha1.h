// SHA-1 (FIPS 180-1) behind the system's own interface; every digest in the
// program (record seals, CAPK checksums, passphrase digests, certificate
// hashes) goes through these three calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include <mbedtls/sha1.h>

inline constexpr std::size_t kSha1Size = 20;

// A running SHA-1 computation; a local value of its caller, never shared.
// Its state is a digest of secret input, so it wipes itself when it goes
// out of scope, finished or not (an Escape can leave one half-fed), and it
// cannot be copied into a duplicate that nobody wipes.
struct Sha1Context {
  Sha1Context();
  ~Sha1Context();
  Sha1Context(const Sha1Context&) = delete;
  Sha1Context& operator=(const Sha1Context&) = delete;
  mbedtls_sha1_context ctx;
};

// sha1_init starts a new message.
void sha1_init(Sha1Context& context);
// sha1_update appends length bytes (0 allowed) to the message.
void sha1_update(Sha1Context& context, const std::uint8_t* bytes, std::size_t length);
// sha1_final pads, writes the 20-byte digest and wipes the context.
void sha1_final(std::uint8_t digest[kSha1Size], Sha1Context& context);
// sha1 digests one contiguous buffer.
void sha1(const std::uint8_t* bytes, std::size_t length, std::uint8_t digest[kSha1Size]);
