// Fuzzes the custody record reader over arbitrary bytes: the first 1024
// are the record. An input longer than a record has its seal made again
// first, so that the checks behind the seal are reached; shorter ones are
// records cut short. A record found sound whose derivation is cheap is
// then opened with the passphrases the kept seeds were made with.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "custody/custody_record.h"
#include "storage/record_seal.h"

namespace {

// sound_header_holds: what every reader of a sound record relies on.
bool sound_header_holds(const CustodyRecord& r, const CustodyHeader& h) {
  if (r.bytes[custody::kInUse] == 0 || !record_seal_ok(r.bytes.data())) return false;
  if (h.needed < 1 || h.needed > h.custodians || h.custodians > custody::kMaxCustodians) return false;
  if (h.capk_index != r.bytes[custody::kIndex] || h.generation == 0 || !argon2_parameters_valid(h.kdf)) return false;
  for (int m = 0; m < h.custodians; ++m) {
    const std::size_t length = strnlen(h.labels[m].text, sizeof h.labels[m].text);
    if (length == 0 || length > custody::kLabelSize) return false;
    for (std::size_t i = 0; i < length; ++i)
      if (h.labels[m].text[i] < 0x20 || h.labels[m].text[i] > 0x7E) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CustodyRecord record;
  std::memcpy(record.bytes.data(), data, size < custody::kSize ? size : custody::kSize);
  if (size > custody::kSize) seal_record(record.bytes.data());
  CustodyHeader header;
  const CustodyCheck check =
      read_custody_record(record.bytes.data(), size < custody::kSize ? size : custody::kSize, header);
  if ((size < custody::kSize) != (check == CustodyCheck::kTruncated)) std::abort();
  if (check != CustodyCheck::kSound) return 0;
  if (!sound_header_holds(record, header)) std::abort();

  if (header.kdf.memory_kib > 64 || header.kdf.passes > 2) return 0;
  // The seeds' passphrases: "fuzz 1" for custodian 1, and so on.
  std::string words[custody::kMaxCustodians];
  std::vector<CustodianAnswer> answers;
  for (int m = 1; m <= header.needed; ++m) {
    words[m - 1] = "fuzz " + std::to_string(m);
    answers.push_back({m, words[m - 1]});
  }
  CustodySecret secret;
  const CustodyResult opened = open_custody_record(record, answers, secret);
  if (opened.status != CustodyStatus::kOk && opened.status != CustodyStatus::kNotRecognized) std::abort();
  if (opened.status == CustodyStatus::kNotRecognized) {
    if (opened.custodian < 1 || opened.custodian > header.needed) std::abort();
    for (std::uint8_t b : secret.bytes)
      if (b != 0) std::abort();
  }
  return 0;
}
