// Fuzzes the issuer certificate export over arbitrary certif.bin contents:
// the fuzzer's bytes are the store. The serial number sought is the first
// record's own when the input's length is even (so that the export runs),
// 123456 when it is odd. The outcome must carry that serial number, and a
// success both files, each on the disk with the digest the outcome gives.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/installation.h"
#include "certstore/certificate_export.h"
#include "certstore/certificate_store.h"
#include "crypto/sha256.h"
#include "fuzz_support.h"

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
  remove_outputs();
  return 0;
}
