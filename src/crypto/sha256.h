// SHA-256 (FIPS 180-4) for what the CA records about its own work: digests
// of appended records and of the files it hands out. Nothing secret is ever
// fed to it; SHA-1 stays the digest of the EMV formats. The journal's
// verifier digests every line and every record, so on processors with the
// x86 SHA extensions the compression runs on them; elsewhere mbed TLS does.
#pragma once
#include <cstddef>
#include <cstdint>

#include <mbedtls/sha256.h>

#include "base/outcome.h"
#include "crypto/hash_blocks.h"

// The code that compresses the blocks of a computation.
enum class Sha256Engine : std::uint8_t { kMbedTls, kShaNi };

// The running state of a computation on the SHA extensions.
using Sha256Blocks = HashBlocks<8>;

// A running SHA-256 computation; wiped when it goes out of scope all the same.
// The engine is fixed by sha256_init, so a computation never changes hands.
struct Sha256Context {
  Sha256Context();
  ~Sha256Context();
  Sha256Context(const Sha256Context&) = delete;
  Sha256Context& operator=(const Sha256Context&) = delete;
  Sha256Engine engine;
  union {
    mbedtls_sha256_context mbed;  // engine kMbedTls
    Sha256Blocks own;             // engine kShaNi
  };
};

// sha256_engine_available tells whether this processor can run the engine
// (mbed TLS always; the SHA extensions with SSSE3 and SSE4.1 when cpuid says so).
bool sha256_engine_available(Sha256Engine engine);
// sha256_best_engine is the engine sha256_init takes: the SHA extensions
// where the processor has them, mbed TLS elsewhere. Asked of it once.
Sha256Engine sha256_best_engine();

// sha256_init starts a new message on the best engine.
void sha256_init(Sha256Context& context);
// sha256_init with an engine starts a new message on that engine, or on
// mbed TLS when the processor cannot run it (context.engine tells which).
void sha256_init(Sha256Context& context, Sha256Engine engine);
// sha256_update appends length bytes (0 allowed) to the message.
void sha256_update(Sha256Context& context, const std::uint8_t* bytes, std::size_t length);
// sha256_final pads, writes the 32-byte digest and wipes the context.
void sha256_final(Sha256Digest& digest, Sha256Context& context);
// sha256 digests one contiguous buffer.
Sha256Digest sha256(const std::uint8_t* bytes, std::size_t length);
// sha256_many digests count separate messages, messages[k] of lengths[k]
// bytes into digests[k], on the best engine or on the one given (mbed TLS
// when the processor cannot run it). On the SHA extensions two
// computations run at once, their rounds interleaved: about 1.5 times the
// speed of one after the other. On mbed TLS it is one digest after the
// other.
void sha256_many(const std::uint8_t* const messages[], const std::size_t lengths[], Sha256Digest digests[],
                 std::size_t count);
void sha256_many(Sha256Engine engine, const std::uint8_t* const messages[], const std::size_t lengths[],
                 Sha256Digest digests[], std::size_t count);
