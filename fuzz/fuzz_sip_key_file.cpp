// Fuzzes parse_sip_key: the fuzzer's bytes are a .SIP issuer key file, self-signed block and all.
#include "key_file_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_key_file(parse_sip_key, read_sip_key_file, false, data, size);
  return 0;
}
