// Fuzzes the readers of the two stores over arbitrary store contents: the
// fuzzer's bytes are cak.bin or certif.bin, the keys are scripted. One
// binary per reader, chosen by SIGIL_READER at build time.
#include <cstdio>
#include <string>

#include "certstore/certificate_export.h"
#include "certstore/certificate_listing.h"
#include "certstore/certificate_store.h"
#include "console/hex_text.h"
#include "console/installation.h"
#include "fuzz_support.h"
#include "keystore/ca_key_listing.h"
#include "keystore/ca_key_store.h"
#include "support/scripted_terminal.h"

namespace {

[[maybe_unused]] std::string hex_of(const std::uint8_t* bytes, int n) {
  char text[16];
  hex_encode_str(text, bytes, n);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  // The key looked up is the first record's own when the input's length is
  // even (so matches happen), a fixed other value when it is odd.
  const bool odd = size % 2 == 1;
  const std::uint8_t fallback[4] = {0x12, 0x34, 0x56, 0x78};
  [[maybe_unused]] const std::uint8_t* key = (size >= 4 && !odd) ? data + 1 : fallback;
  const std::string pauses(64, ' ');
#if SIGIL_READER == 1
  put_file("cak.bin", data, size);
  ScriptedTerminal term(hex_of(key, 1) + "\r");
  CaKeyRecord record;
  lookup_ca_key(record);
#elif SIGIL_READER == 2
  put_file("cak.bin", data, size);
  ScriptedTerminal term(pauses);
  list_ca_keys();
#elif SIGIL_READER == 3
  put_file("cak.bin", data, size);
  ScriptedTerminal term("export.txt\r");
  export_ca_public_keys();
#elif SIGIL_READER == 4
  put_file("certif.bin", data, size);
  ScriptedTerminal term(hex_of(key, 3) + "\r");
  CertificateRecord record;
  lookup_certificate(record);
#elif SIGIL_READER == 5
  put_file("certif.bin", data, size);
  ScriptedTerminal term(pauses);
  list_certificates();
#elif SIGIL_READER == 6
  put_file("certif.bin", data, size);
  ScriptedTerminal term(hex_of(key, 3) + "\r\r");
  export_certificate();
#else
#error "SIGIL_READER selects the reader"
#endif
  remove_outputs();
  return 0;
}
