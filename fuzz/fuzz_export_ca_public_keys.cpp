// Fuzzes the CA public key export over arbitrary cak.bin contents: the
// fuzzer's bytes are the store, the export goes to a fresh file. A file the
// outcome names must be on the disk with the digest the outcome gives.
#include <cstdio>
#include <cstdlib>

#include "base/installation.h"
#include "crypto/sha256.h"
#include "fuzz_support.h"
#include "keystore/ca_key_listing.h"
#include "keystore/ca_key_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  put_store(kCaKeyStoreName, data, size);
  const Outcome exported = export_ca_public_keys_to("export.txt");
  if (exported.result == ResultCode::kSuccess && exported.file_count != 1) std::abort();
  if (exported.file_count == 1 && !file_has_digest("export.txt", exported.files[0].sha256)) std::abort();
  remove_outputs();
  return 0;
}
