// Fuzzes the CA public key export over arbitrary cak.bin contents: the
// fuzzer's bytes are the store, the export goes to a fresh file. A file the
// outcome names must be on the disk with the digest the outcome gives. The
// export then runs again with one of its file operations failing.
#include <cstdio>
#include <cstdlib>

#include "base/installation.h"
#include "crypto/sha256.h"
#include "fuzz_support.h"
#include "keystore/ca_key_listing.h"
#include "keystore/ca_key_store.h"
#include "storage/file_faults.h"

namespace {

// fail_nth makes the failing-th file operation of an export fail, as a full
// or failing disk would.
int g_operations = 0;
int g_failing = 0;
bool fail_nth(FileOp) { return ++g_operations == g_failing; }

// export_failing runs the export again with one of its first eight file
// operations failing (which one the last byte chooses): a success must
// have met no failure, and a file the outcome names must still be whole.
void export_failing(int failing) {
  std::remove("export.txt");
  g_operations = 0;
  g_failing = failing;
  set_file_fault_hook(fail_nth);
  const Outcome exported = export_ca_public_keys_to("export.txt");
  set_file_fault_hook(nullptr);
  if (exported.result == ResultCode::kSuccess && g_operations >= g_failing) std::abort();
  if (exported.file_count == 1 && !file_has_digest("export.txt", exported.files[0].sha256)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  put_store(kCaKeyStoreName, data, size);
  const Outcome exported = export_ca_public_keys_to("export.txt");
  if (exported.result == ResultCode::kSuccess && exported.file_count != 1) std::abort();
  if (exported.file_count == 1 && !file_has_digest("export.txt", exported.files[0].sha256)) std::abort();
  export_failing(1 + (size > 0 ? data[size - 1] % 8 : 0));
  remove_outputs();
  return 0;
}
