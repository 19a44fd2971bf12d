// AES (FIPS-197) and its CBC mode (SP 800-38A); only the custody of private
// exponents uses it. The schedule is key material: it wipes itself when it
// goes out of scope, and aes_wipe ends it early.
#pragma once
#include <cstdint>

#include <mbedtls/aes.h>

// Both directions' round keys prepared from one key. Not copyable: a copy
// would be a second set of round keys for someone to remember to wipe.
struct AesKeySchedule {
  AesKeySchedule();
  ~AesKeySchedule();
  AesKeySchedule(const AesKeySchedule&) = delete;
  AesKeySchedule& operator=(const AesKeySchedule&) = delete;
  mbedtls_aes_context encrypt;
  mbedtls_aes_context decrypt;
  int rounds = 0;  // 10, 12 or 14; 0 when no key is set
};

// aes_set_key prepares both round-key sets; bits is 128, 192 or 256. False
// for any other size or a key mbed TLS refuses: the schedule is then
// unusable, and every block through it comes out as zeros.
[[nodiscard]] bool aes_set_key(AesKeySchedule& schedule, const std::uint8_t* key, int bits);
// aes_wipe overwrites every round key with zeros; the schedule is then
// unusable until aes_set_key (the destructor does the same).
void aes_wipe(AesKeySchedule& schedule);
// aes_encrypt_block / aes_decrypt_block work on one 16-byte block; in may be out.
void aes_encrypt_block(const AesKeySchedule& schedule, const std::uint8_t in[16], std::uint8_t out[16]);
void aes_decrypt_block(const AesKeySchedule& schedule, const std::uint8_t in[16], std::uint8_t out[16]);
// aes_cbc_encrypt / aes_cbc_decrypt process ceil(length/16) whole blocks (the
// buffers must hold them); the IV is only read; in may be out; length <= 0 does nothing.
void aes_cbc_encrypt(const AesKeySchedule& schedule, const std::uint8_t iv[16], const std::uint8_t* in,
                     std::uint8_t* out, int length);
void aes_cbc_decrypt(const AesKeySchedule& schedule, const std::uint8_t iv[16], const std::uint8_t* in,
                     std::uint8_t* out, int length);
