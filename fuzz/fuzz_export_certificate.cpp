// Fuzzes the issuer certificate export over arbitrary certif.bin contents:
// the fuzzer's bytes are the store. The serial number sought is the first
// record's own when the input's length is even (so that the export runs),
// 123456 when it is odd. The outcome must carry that serial number, and a
// success both files, each on the disk with the digest the outcome gives.
// The export then runs again with one of its file operations failing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/installation.h"
#include "certstore/certificate_export.h"
#include "certstore/certificate_store.h"
#include "crypto/sha256.h"
#include "fuzz_support.h"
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
void export_failing(const std::uint8_t* serial, int failing) {
  std::remove("exp.TXT");
  std::remove("exp.XML");
  g_operations = 0;
  g_failing = failing;
  set_file_fault_hook(fail_nth);
  const Outcome exported = export_certificate_to(serial, "exp");
  set_file_fault_hook(nullptr);
  if (exported.result == ResultCode::kSuccess && g_operations >= g_failing) std::abort();
  for (int i = 0; i < exported.file_count; ++i)
    if (!file_has_digest(exported.files[static_cast<std::size_t>(i)].name, exported.files[static_cast<std::size_t>(i)].sha256))
      std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  put_store(kCertificateStoreName, data, size);
  static constexpr std::uint8_t kOther[cert::kSerialSize] = {0x12, 0x34, 0x56};
  const std::uint8_t* serial = (size >= 4 && size % 2 == 0) ? data + 1 : kOther;
  const Outcome exported = export_certificate_to(serial, "exp");
  if (!exported.has_serial || std::memcmp(exported.serial.data(), serial, cert::kSerialSize) != 0) std::abort();
  if (exported.result == ResultCode::kSuccess &&
      (exported.file_count != 2 || std::strcmp(exported.files[0].name, "exp.TXT") != 0 ||
       std::strcmp(exported.files[1].name, "exp.XML") != 0 || !file_has_digest("exp.TXT", exported.files[0].sha256) ||
       !file_has_digest("exp.XML", exported.files[1].sha256)))
    std::abort();
  export_failing(serial, 1 + (size > 0 ? data[size - 1] % 8 : 0));
  remove_outputs();
  return 0;
}
