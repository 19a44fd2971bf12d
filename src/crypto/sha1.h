// SHA-1 (FIPS 180-1) behind the system's own interface; every digest in the
// program (record seals, CAPK checksums, passphrase digests, certificate
// hashes) goes through these calls. Every listing checks the seal of every
// record, so on processors with the x86 SHA extensions the compression runs
// on them; elsewhere mbed TLS does.
#pragma once
#include <cstddef>
#include <cstdint>

#include <mbedtls/sha1.h>

#include "crypto/hash_blocks.h"

inline constexpr std::size_t kSha1Size = 20;

// The code that compresses the blocks of a computation.
enum class Sha1Engine : std::uint8_t { kMbedTls, kShaNi };

// A running SHA-1 computation; a local value of its caller, never shared.
// Its state is a digest of secret input, so it wipes itself when it goes
// out of scope, finished or not (an Escape can leave one half-fed), and it
// cannot be copied into a duplicate that nobody wipes. The engine is fixed
// by sha1_init, so a computation never changes hands.
struct Sha1Context {
  Sha1Context();
  ~Sha1Context();
  Sha1Context(const Sha1Context&) = delete;
  Sha1Context& operator=(const Sha1Context&) = delete;
  Sha1Engine engine;
  union {
    mbedtls_sha1_context mbed;  // engine kMbedTls
    HashBlocks<5> own;          // engine kShaNi
  };
};

// sha1_engine_available tells whether this processor can run the engine
// (mbed TLS always; the SHA extensions with SSSE3 and SSE4.1 when cpuid says so).
bool sha1_engine_available(Sha1Engine engine);
// sha1_best_engine is the engine sha1_init takes: the SHA extensions where
// the processor has them, mbed TLS elsewhere. Asked of it once.
Sha1Engine sha1_best_engine();

// sha1_init starts a new message on the best engine.
void sha1_init(Sha1Context& context);
// sha1_init with an engine starts a new message on that engine, or on
// mbed TLS when the processor cannot run it (context.engine tells which).
void sha1_init(Sha1Context& context, Sha1Engine engine);
// sha1_update appends length bytes (0 allowed) to the message.
void sha1_update(Sha1Context& context, const std::uint8_t* bytes, std::size_t length);
// sha1_final pads, writes the 20-byte digest and wipes the context.
void sha1_final(std::uint8_t digest[kSha1Size], Sha1Context& context);
// sha1 digests one contiguous buffer.
void sha1(const std::uint8_t* bytes, std::size_t length, std::uint8_t digest[kSha1Size]);
