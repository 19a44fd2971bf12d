// Fuzzes the CA key listing over arbitrary cak.bin contents: the fuzzer's
// bytes are the store; every pause is answered with a key.
#include <string>

#include "base/installation.h"
#include "fuzz_support.h"
#include "keystore/ca_key_listing.h"
#include "keystore/ca_key_store.h"
#include "support/scripted_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  put_file(kCaKeyStoreName, data, size);
  ScriptedTerminal term(std::string(64, ' '));
  list_ca_keys();
  remove_outputs();
  return 0;
}
