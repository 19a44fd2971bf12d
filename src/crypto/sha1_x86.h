// The SHA-1 compression on the x86 SHA extensions; call it only where
// sha_x86_available (crypto/sha_x86.h) says so.
#pragma once
#include <cstddef>
#include <cstdint>

// sha1_x86_blocks compresses count whole 64-byte blocks into the five
// chaining words.
void sha1_x86_blocks(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
