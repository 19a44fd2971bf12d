// Fuzzes the CA key listing over arbitrary cak.bin contents: the fuzzer's
// bytes are the store; the rows go to a capturing stream, and every page
// break lets the store's lock go and takes it again, as a pause does.
#include <cstdlib>

#include "base/installation.h"
#include "fuzz_support.h"
#include "keystore/ca_key_listing.h"
#include "keystore/ca_key_store.h"
#include "storage/record_frame.h"
#include "support/scripted_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  put_store(kCaKeyStoreName, data, size);
  ScriptedTerminal rows;  // captures what is listed; no key is ever read
  SilentOperator pager;  // pauses that return at once
  const Outcome listed = list_ca_keys_to(rows, &pager);
  // A row is one whole record: never more rows than the store holds.
  if (listed.count < 0 || static_cast<std::size_t>(listed.count) > size / kRecordSize) std::abort();
  if (rows.exhausted()) std::abort();
  remove_outputs();
  return 0;
}
