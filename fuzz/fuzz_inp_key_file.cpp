// Fuzzes parse_inp_key: the fuzzer's bytes are an .INP issuer key file, self-signed block and all.
#include "key_file_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_key_file(parse_inp_key, read_inp_key_file, false, data, size);
  return 0;
}
