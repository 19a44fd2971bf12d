// Fuzzes the CA public key export over arbitrary cak.bin contents: the
// fuzzer's bytes are the store, the export goes to a fresh file.
#include "base/installation.h"
#include "fuzz_support.h"
#include "keystore/ca_key_listing.h"
#include "keystore/ca_key_store.h"
#include "support/scripted_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  put_file(kCaKeyStoreName, data, size);
  ScriptedTerminal term("export.txt\r");
  export_ca_public_keys();
  remove_outputs();
  return 0;
}
