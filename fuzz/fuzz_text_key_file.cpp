// Fuzzes parse_text_key: the fuzzer's bytes are a text issuer key file (BIN, MOD and EXP lines).
#include <cstring>

#include "key_file_target.h"

namespace {

// parse_with_reason parses as the reader does, asking why a file is refused:
// a refusal must say something, and always within its room.
ResultCode parse_with_reason(const std::uint8_t* bytes, std::size_t size, CertificateRecord& record) {
  char why[kRefusalSize + 1];
  why[kRefusalSize] = '\x7f';
  const ResultCode rc = parse_text_key(bytes, size, record, why);
  if (why[kRefusalSize] != '\x7f' || strnlen(why, kRefusalSize) == kRefusalSize) __builtin_trap();
  if ((rc == ResultCode::kSuccess) != (why[0] == '\0')) __builtin_trap();
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_key_file(parse_with_reason, read_text_key_file, true, data, size);
  return 0;
}
