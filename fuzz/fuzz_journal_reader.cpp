// Fuzzes the journal's reader and its verifier: the fuzzer's bytes are read
// line by line as entries, then become journal.log beside two small stores
// (their records chosen by the first byte) for a whole verification, with
// and without a head to find.
#include <cstring>
#include <string>

#include "app/journal_verify.h"
#include "fuzz_support.h"
#include "storage/journal_reader.h"

namespace {

class Discard : public OutStream {
 public:
  void write(const char*, std::size_t) override {}
};

void put_store(const char* name, int records, std::uint8_t fill) {
  static std::uint8_t bytes[3 * 1024];
  std::memset(bytes, fill, sizeof bytes);
  put_file(name, bytes, static_cast<std::size_t>(records) * 1024);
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

  enter_scratch_dir();
  const int choice = size > 0 ? data[0] : 0;
  put_store("cak.bin", choice & 3, static_cast<std::uint8_t>(choice));
  put_store("certif.bin", (choice >> 2) & 3, static_cast<std::uint8_t>(choice >> 4));
  put_file("journal.log", data, size);
  Discard out, err;
  verify_journal(out, err, nullptr);
  verify_journal(out, err, "0000000000000000000000000000000000000000000000000000000000000000");
  remove_outputs();
  return 0;
}
