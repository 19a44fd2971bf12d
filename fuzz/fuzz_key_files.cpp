// Fuzzes the issuer key file parsers: the fuzzer's bytes are the file. One
// binary per format, chosen by SIGIL_FORMAT at build time.
#include "issuer/issuer_key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CertificateRecord record;
#if SIGIL_FORMAT == 1
  parse_text_key(data, size, record);
#elif SIGIL_FORMAT == 2
  parse_sip_key(data, size, record);
#elif SIGIL_FORMAT == 3
  parse_inp_key(data, size, record);
#else
#error "SIGIL_FORMAT selects the format"
#endif
  return 0;
}
