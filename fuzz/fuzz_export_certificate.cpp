// Fuzzes the issuer certificate export over arbitrary certif.bin contents:
// the fuzzer's bytes are the store. The serial number typed is the first
// record's own when the input's length is even (so that the export runs),
// 123456 when it is odd.
#include <string>

#include "certstore/certificate_export.h"
#include "certstore/certificate_store.h"
#include "base/installation.h"
#include "fuzz_support.h"
#include "support/hex.h"
#include "support/scripted_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  put_file(kCertificateStoreName, data, size);
  static constexpr std::uint8_t kOther[cert::kSerialSize] = {0x12, 0x34, 0x56};
  const std::uint8_t* serial = (size >= 4 && size % 2 == 0) ? data + 1 : kOther;
  ScriptedTerminal term(hex_of(serial, cert::kSerialSize) + "\r\r");
  export_certificate();
  remove_outputs();
  return 0;
}
