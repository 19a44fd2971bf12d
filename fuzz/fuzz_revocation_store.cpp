// Fuzzes the readers of revoked.bin over arbitrary contents: the fuzzer's
// bytes are the store. The serial number sought is the first record's own
// when the input's length is even (so that matches happen), 123456 when odd.
#include <cstdlib>
#include <cstring>

#include "certstore/revocation_store.h"
#include "fuzz_support.h"
#include "storage/record_seal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_dir();
  put_store(kRevocationStoreName, data, size);
  static constexpr std::uint8_t kOther[revoked::kSerialSize] = {0x12, 0x34, 0x56};
  const std::uint8_t* serial = (size >= 4 && size % 2 == 0) ? data + 1 : kOther;
  RevocationRecord record;
  record.bytes.fill(0xEE);
  const RevocationRecord before = record;
  const RevocationLookup found = find_revocation(serial, record);
  // What revoking, the listings and the list rely on: a found record is an
  // in-use, sealed one with the serial number; nothing else is handed out;
  // the set and the search agree on what the store holds.
  if (found == RevocationLookup::kRevoked) {
    if (record.bytes[revoked::kInUse] == 0 || !record_seal_ok(record.bytes.data()) ||
        std::memcmp(&record.bytes[revoked::kSerial], serial, revoked::kSerialSize) != 0)
      std::abort();
  } else if (record.bytes != before.bytes) {
    std::abort();
  }
  RevocationSet& set = revocation_set();
  const ResultCode loaded = set.load();
  if ((loaded == ResultCode::kRevocationStoreDamaged) != (found == RevocationLookup::kDamaged)) std::abort();
  if (loaded == ResultCode::kSuccess && (set.reason_of(serial) != 0) != (found == RevocationLookup::kRevoked))
    std::abort();
  remove_outputs();
  return 0;
}
