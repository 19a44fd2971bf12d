// Fuzzes parse_text_key: the fuzzer's bytes are a text issuer key file (BIN, MOD and EXP lines).
#include "key_file_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_key_file(parse_text_key, read_text_key_file, true, data, size);
  return 0;
}
