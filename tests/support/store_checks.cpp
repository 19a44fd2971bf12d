// Whole-store checks for fault tests.
#include "support/store_checks.h"

#include <cstring>

#include "console/installation.h"
#include "storage/record_seal.h"
#include "support/ca_key_fixtures.h"
#include "support/scripted_terminal.h"

namespace {
const std::array<std::uint8_t, 5> kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};
}

StoreVerdict check_stores(const std::string& dir, const std::map<int, std::vector<std::string>>& passphrases) {
  StoreVerdict v;
  auto fail = [&v](const std::string& why) {
    if (v.ok) v.problem = why;
    v.ok = false;
  };
  const std::string cak = read_file(dir + "/cak.bin");
  if (cak.size() % 1024 != 0) fail("cak.bin is " + std::to_string(cak.size()) + " bytes");
  for (std::size_t at = 0; at + 1024 <= cak.size(); at += 1024) {
    ++v.ca_records;
    CaKeyRecord record = record_from_bytes(std::string_view(cak).substr(at, 1024));
    const int n = modulus_length(record);
    std::vector<std::uint8_t> modulus(record.bytes.begin() + ca_key::kModulus,
                                      record.bytes.begin() + ca_key::kModulus + n);
    auto checksum = expected_capk_checksum(kRid, record.bytes[ca_key::kIndex], modulus, public_exponent(record));
    if (std::memcmp(checksum.data(), &record.bytes[ca_key::kChecksum], 20) != 0)
      fail("CA record " + std::to_string(v.ca_records) + ": CAPK checksum");
    auto known = passphrases.find(record.bytes[ca_key::kIndex]);
    if (known == passphrases.end()) continue;
    auto clear = decrypt_private_area(record, known->second);
    std::memcpy(&record.bytes[ca_key::kPrivate], clear.data(), clear.size());
    if (!record_seal_ok(record.bytes.data())) fail("CA record " + std::to_string(v.ca_records) + ": seal");
  }
  const std::string certs = read_file(dir + "/certif.bin");
  if (certs.size() % 1024 != 0) fail("certif.bin is " + std::to_string(certs.size()) + " bytes");
  for (std::size_t at = 0; at + 1024 <= certs.size(); at += 1024) {
    ++v.certificates;
    if (!record_seal_ok(reinterpret_cast<const std::uint8_t*>(certs.data() + at)))
      fail("certificate " + std::to_string(v.certificates) + ": seal");
  }
  return v;
}
