// The journal reader's texts, read eight bytes at a time: every byte value
// at every place of a long text, so that no byte outside printable ASCII, no
// quote and no backslash can pass inside a run of plain ones.
#include <gtest/gtest.h>

#include <string>

#include "storage/journal_reader.h"

namespace {

TEST(JournalReader, EveryByteAtEveryPlaceOfALongText) {
  const std::string head = "{\"seq\":1,\"time\":\"2026-12-15T12:00:00Z\",\"event\":\"e\",\"result\":{\"name\":"
                           "\"success\",\"code\":0},\"rid\":\"A000000999\",\"user\":\"u\",\"host\":\"h\",\"pid\":1,"
                           "\"version\":\"v\",\"t\":\"";
  const std::string prev = "\",\"prev\":\"" + std::string(64, '0') + "\"}";
  constexpr std::size_t kLength = 24;  // three words, whatever the text's alignment
  for (int byte = 0; byte < 256; ++byte) {
    // Printable ASCII stands as it is, but for the quote (which would end the
    // text early) and the backslash (here an unknown escape "\a").
    const bool plain = byte >= 0x20 && byte <= 0x7E && byte != '"' && byte != '\\';
    for (std::size_t at = 0; at < kLength; ++at) {
      std::string text(kLength, 'a');
      text[at] = static_cast<char>(byte);
      const std::string line = head + text + prev;
      JournalLine parsed;
      JournalEntry entry;
      const bool read = read_journal_entry(line.data(), line.size(), parsed, entry);
      ASSERT_EQ(read, plain) << "byte 0x" << std::hex << byte << " at " << std::dec << at;
      if (!read) continue;
      const JsonValue* t = parsed.find("t");
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->text, text) << "byte 0x" << std::hex << byte << " at " << std::dec << at;
    }
  }
}

}  // namespace
