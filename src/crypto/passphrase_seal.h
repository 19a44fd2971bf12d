// Keys from passphrases and what they seal: Argon2id (RFC 9106, libargon2,
// the reference implementation) stretches a passphrase and a salt into a
// 256-bit key, and AES-256-GCM (mbed TLS) seals a secret under it with
// associated data. A wrong passphrase is told only by the GCM tag, so each
// guess costs one whole derivation. The cost parameters travel with what
// they protect: the caller stores them, so they can be raised for new
// records while old ones still open.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/secret.h"

// The cost of one derivation: memory in KiB, passes over it, lanes.
struct Argon2Parameters {
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
};

// The defaults for new records: 64 MiB, 4 passes, 1 lane, some 0.35 s of
// one core of the CA's machines (BENCHMARKS.md has the figures; 3 passes
// came too near the 0.25 s floor). One lane, so that the time does not
// shrink on a machine with more cores.
inline constexpr Argon2Parameters kArgon2Defaults{65536, 4, 1};
// What a stored record may ask for; beyond it the record is taken as
// damaged rather than let a file claim gigabytes. Argon2 itself needs
// 8 KiB per lane at least.
inline constexpr std::uint32_t kArgon2MaxMemoryKib = 4u * 1024 * 1024;
inline constexpr std::uint32_t kArgon2MaxPasses = 1000;
inline constexpr std::uint32_t kArgon2MaxLanes = 16;
inline constexpr std::size_t kArgon2MinSalt = 8;

inline constexpr std::size_t kPassphraseKeySize = 32;  // AES-256
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

using PassphraseKey = Secret<kPassphraseKeySize>;

enum class SealStatus {
  kOk,
  kNotRecognized,     // the tag does not match: wrong passphrase, or data changed
  kBadParameters,     // parameters out of bounds, a short salt, a null buffer
  kDerivationFailed,  // libargon2 failed (library_code is its ARGON2_* code)
  kCipherFailed,      // mbed TLS's GCM failed (library_code is its code)
};

struct SealResult {
  SealStatus status = SealStatus::kOk;
  int library_code = 0;
  bool ok() const { return status == SealStatus::kOk; }
};

// argon2_parameters_valid: 1..16 lanes, at least 8 KiB per lane and at most
// kArgon2MaxMemoryKib, 1..kArgon2MaxPasses passes.
bool argon2_parameters_valid(const Argon2Parameters& parameters);

// derive_passphrase_key is Argon2id version 1.3 of the passphrase's bytes
// and the salt (at least 8 bytes), 32 bytes long, with no secret value and
// no associated data: the same as argon2id_hash_raw. On failure the key is
// wiped.
SealResult derive_passphrase_key(std::string_view passphrase, const Argon2Parameters& parameters,
                                 std::span<const std::uint8_t> salt, PassphraseKey& key);

// seal_under_key encrypts plain into sealed (as long) with AES-256-GCM under
// key, the 12-byte nonce and the associated data, and writes the 16-byte
// tag. A key must never seal twice under one nonce.
SealResult seal_under_key(const PassphraseKey& key, const std::uint8_t nonce[kGcmNonceSize],
                          std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain,
                          std::uint8_t* sealed, std::uint8_t tag[kGcmTagSize]);

// open_under_key checks the tag and decrypts sealed into plain (as long):
// kOk, or kNotRecognized with plain wiped when the key, nonce, associated
// data, ciphertext or tag is not the one sealed.
SealResult open_under_key(const PassphraseKey& key, const std::uint8_t nonce[kGcmNonceSize],
                          std::span<const std::uint8_t> associated, std::span<const std::uint8_t> sealed,
                          const std::uint8_t tag[kGcmTagSize], std::uint8_t* plain);
