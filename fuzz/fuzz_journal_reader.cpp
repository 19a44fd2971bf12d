// Fuzzes the journal's reader and its verifier: the fuzzer's bytes are read
// line by line as entries, then become journal.log beside the three stores
// for a whole verification, with and without a head to find. A journal as
// written stands beside empty stores; other bytes give their first byte to
// fill the stores with a few records (bit 6 then cuts certif.bin inside
// a record, bit 5 makes cak.bin a directory), and when its top bit is set the
// lines after it are chained first (each seq counted from 1 and each prev made
// the SHA-256 of the line before), so that the verifier gets past the
// chain to the entries themselves. A journal after a first byte '[' is
// chained too and stands beside the stores of a real ceremony
// (fuzz/fixtures/ceremony-*.bin, whose journal is a seed), so that its
// entries' record digests can match and the record checks are reached.
// A journal the verifier accepts must be
// accepted again with the head it reported, and refused with another head.
#include <mbedtls/sha256.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/journal_verify.h"
#include "fuzz_support.h"
#include "storage/journal_reader.h"
#include "support/hex.h"

namespace {

// lower_hex gives a digest as the journal writes it, in lower case.
std::string lower_hex(const unsigned char* bytes, std::size_t n) {
  std::string out = hex_of(bytes, n);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// chained rewrites each line's seq and prev, where the line has them, as
// a writer of the journal would have.
std::string chained(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string out;
  unsigned char previous[32] = {};
  long long seq = 0;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.compare(0, 7, "{\"seq\":") == 0) {
      const std::size_t digits = line.find_first_not_of("0123456789", 7);
      if (digits != std::string::npos) line.replace(7, digits - 7, std::to_string(++seq));
    }
    if (const std::size_t prev = line.rfind(",\"prev\":\""); prev != std::string::npos && prev + 73 <= line.size())
      line.replace(prev + 9, 64, lower_hex(previous, 32));
    mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(line.data()), line.size(), previous, 0);
    out += line;
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

// put_store writes records records of fill bytes, and torn bytes of a record after them.
void put_store(const char* name, int records, std::uint8_t fill, std::size_t torn = 0) {
  static std::uint8_t bytes[4 * 1024];
  std::memset(bytes, fill, sizeof bytes);
  put_file(name, bytes, static_cast<std::size_t>(records) * 1024 + torn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  for (std::size_t at = 0; at <= size;) {
    const void* nl = std::memchr(text + at, '\n', size - at);
    const std::size_t end = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) : size;
    JournalLine line;
    JournalEntry entry;
    if (read_journal_entry(text + at, end - at, line, entry)) {
      for (int i = 0; i < line.count; ++i) {
        JsonItems items(line.members[i].value);
        JsonMember item;
        while (items.next(item)) {
          JsonItems inner(item.value);
          JsonMember deeper;
          while (inner.next(deeper)) {
          }
        }
      }
    }
    at = end + 1;
  }

  // A journal as written (its first byte '{') stands beside empty stores;
  // anything else gives its first byte to choose the stores and the chaining.
  enter_scratch_dir();
  const bool as_written = size > 0 && data[0] == '{';
  const bool ceremony = size > 0 && data[0] == '[';
  const int choice = size > 0 && !as_written && !ceremony ? data[0] : 0;
  const std::uint8_t* journal = as_written || size == 0 ? data : data + 1;
  const std::size_t journal_size = as_written || size == 0 ? size : size - 1;
  if (ceremony) {
    put_ceremony(false);
  } else {
    put_store("cak.bin", choice & 3, static_cast<std::uint8_t>(choice));
    put_store("certif.bin", (choice >> 2) & 3, static_cast<std::uint8_t>(choice >> 4), (choice & 0x40) != 0 ? 100 : 0);
    put_store("revoked.bin", (choice >> 4) & 1, static_cast<std::uint8_t>(choice >> 1));
    if ((choice & 0x20) != 0) {
      std::remove("cak.bin");
      mkdir("cak.bin", 0700);
    }
  }
  if (ceremony || (choice & 0x80) != 0) {
    const std::string lines = chained(journal, journal_size);
    put_file("journal.log", reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size());
  } else {
    put_file("journal.log", journal, journal_size);
  }
  Capture out, err;
  const int verdict = verify_journal(out, err, nullptr);
  verify_journal(out, err, "0000000000000000000000000000000000000000000000000000000000000000");
  if (verify_journal(out, err, "not a head") != kVerifyUsage) std::abort();
  if (verdict == kVerifyOk) {
    const std::size_t head = out.text.find(", head ");
    if (head != std::string::npos) {
      const std::string hex = out.text.substr(head + 7, 64);
      Capture again_out, again_err;
      if (verify_journal(again_out, again_err, hex.c_str()) != kVerifyOk) std::abort();
      std::string other = hex;
      other[0] = other[0] == '0' ? '1' : '0';
      if (verify_journal(again_out, again_err, other.c_str()) != kVerifyFaults) std::abort();
    }
  }
  remove_outputs();
  return 0;
}
