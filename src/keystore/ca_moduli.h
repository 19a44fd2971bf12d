// The CA's own public moduli: one pass over cak.bin handing each in-use
// key's modulus and CAPK index to a visitor, for the check that refuses an
// issuer key sharing a prime with a key of the CA. Only public parts are read.
#pragma once
#include <cstdint>

#include "base/result_code.h"

// CaModulusVisitor receives one CA key's modulus (length bytes, the key
// length / 8, kept inside the field) and its index; the modulus points into
// a buffer that the next record reuses.
using CaModulusVisitor = void (*)(void* context, const std::uint8_t* modulus, int length, std::uint8_t index);

// for_each_ca_modulus visits every in-use record of cak.bin in file order:
// kSuccess when the whole store was read (no store at all is an empty one);
// kCaStoreDamaged when it ends inside a record or exists but cannot be read.
ResultCode for_each_ca_modulus(CaModulusVisitor visit, void* context);
