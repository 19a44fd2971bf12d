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

namespace {

// file_has_digest reads the file back and compares its SHA-256 with want.
bool file_has_digest(const char* name, const Sha256Digest& want) {
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return false;
  Sha256Context context;
  sha256_init(context);
  std::uint8_t block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) sha256_update(context, block, n);
  std::fclose(f);
  Sha256Digest got{};
  sha256_final(got, context);
  return got == want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  put_file(kCaKeyStoreName, data, size);
  const Outcome exported = export_ca_public_keys_to("export.txt");
  if (exported.result == ResultCode::kSuccess && exported.file_count != 1) std::abort();
  if (exported.file_count == 1 && !file_has_digest("export.txt", exported.files[0].sha256)) std::abort();
  remove_outputs();
  return 0;
}
