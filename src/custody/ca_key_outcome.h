// The CA key index in the outcome of an operation on one key: known once
// the lookup has read the typed index into the working record, and named in
// the outcome on every way out from there, failures included.
#pragma once
#include <cstdint>

#include "base/outcome.h"
#include "base/result_code.h"

// name_ca_key_index records in the outcome which CA key the operation touched.
inline void name_ca_key_index(Outcome& outcome, std::uint8_t index) {
  outcome.has_index = true;
  outcome.index = index;
}

// lookup_read_index tells whether lookup_ca_key, having answered lookup,
// left the typed index in the record: found, found with a wrong checksum,
// or not found; not after Escape or a damaged store.
inline bool lookup_read_index(ResultCode lookup) {
  return lookup == ResultCode::kSuccess || lookup == ResultCode::kKeyNotFound || lookup == ResultCode::kCaKeyInvalid;
}
