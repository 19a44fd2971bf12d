// Fuzzes find_ca_key over arbitrary cak.bin contents: the fuzzer's bytes are
// the store. The index sought is the first record's own when the input's
// length is even (so that matches happen), 12 when it is odd.
#include <cstdlib>

#include "base/installation.h"
#include "fuzz_support.h"
#include "keystore/ca_key_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  put_store(kCaKeyStoreName, data, size);
  const std::uint8_t index = (size >= 4 && size % 2 == 0) ? data[1] : 0x12;
  CaKeyRecord record;
  record.bytes.fill(0xEE);
  const ResultCode rc = find_ca_key(index, record);
  // What the callers rely on: a found record is one with the index, in use
  // when sound, in use or cleared (its flag zeroed behind the program's
  // back, its checksum holding) when refused; a free index leaves a zeroed
  // record holding it.
  if (rc == ResultCode::kSuccess) {
    if (record.bytes[ca_key::kInUse] == 0 || record.bytes[ca_key::kIndex] != index) std::abort();
  } else if (rc == ResultCode::kCaKeyInvalid) {
    if (record.bytes[ca_key::kIndex] != index) std::abort();
    if (record.bytes[ca_key::kInUse] == 0 && !ca_key_cleared(record.bytes.data())) std::abort();
  } else if (rc == ResultCode::kKeyNotFound) {
    CaKeyRecord expected;
    expected.bytes[ca_key::kIndex] = index;
    if (record.bytes != expected.bytes) std::abort();
  } else if (rc != ResultCode::kCaStoreDamaged) {
    std::abort();
  }
  remove_outputs();
  return 0;
}
