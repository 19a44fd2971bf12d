// Fuzzes the certificate register listing over arbitrary certif.bin
// contents: the fuzzer's bytes are the store; the lines go to a capturing
// stream, and every page break lets the store's lock go and takes it again.
#include <cstdlib>

#include "certstore/certificate_listing.h"
#include "certstore/certificate_store.h"
#include "fuzz_support.h"
#include "storage/record_frame.h"
#include "support/scripted_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  put_store(kCertificateStoreName, data, size);
  ScriptedTerminal lines;  // captures what is listed; no key is ever read
  SilentOperator pager;  // pauses that return at once
  const Outcome listed = list_certificates_to(lines, &pager);
  // A line is one whole record: never more lines than the store holds.
  if (listed.count < 0 || static_cast<std::size_t>(listed.count) > size / kRecordSize) std::abort();
  if (lines.exhausted()) std::abort();
  remove_outputs();
  return 0;
}
