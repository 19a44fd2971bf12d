// Fuzzes the certificate register listing over arbitrary certif.bin
// contents: the fuzzer's bytes are the store; every pause is answered.
#include <string>

#include "certstore/certificate_listing.h"
#include "certstore/certificate_store.h"
#include "fuzz_support.h"
#include "support/scripted_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  put_file(kCertificateStoreName, data, size);
  ScriptedTerminal term(std::string(64, ' '));
  list_certificates();
  remove_outputs();
  return 0;
}
