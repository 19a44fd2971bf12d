// Whole-record reads and all-or-nothing appends, with injected failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <string>

#include "console/file_faults.h"
#include "console/output_file.h"
#include "console/store_file.h"
#include "support/scripted_terminal.h"

namespace {

// Every byte of a record is the same value, so one byte read back from a store file tells which
// record lies there.
std::array<std::uint8_t, 1024> image(std::uint8_t fill) {
  std::array<std::uint8_t, 1024> a;
  a.fill(fill);
  return a;
}

TEST(StoreReader, WholeRecordsThenEndOrPartial) {
  ScratchDir dir;
  EXPECT_FALSE(StoreReader("absent.bin").is_open());
  // 1500 bytes make one whole record and a tail of 476, so the reads return 1024, then 476 as a
  // short count, then 0 at the end.
  write_file("s.bin", std::string(1024, 'a') + std::string(476, 'b'));
  StoreReader reader("s.bin");
  ASSERT_TRUE(reader.is_open());
  std::uint8_t buf[1024];
  EXPECT_EQ(reader.read_record(buf), 1024);
  EXPECT_EQ(buf[1023], 'a');
  EXPECT_EQ(reader.read_record(buf), 476);
  EXPECT_EQ(reader.read_record(buf), 0);

  // Records across the reader's buffer boundaries, then a partial tail.
  std::string many;
  // Neighbouring records hold different letters (record 25 is 'Z', record 26 is 'A' again), so
  // checking the first and last byte exposes a read that has slipped across a record edge.
  for (int i = 0; i < 37; ++i) many += std::string(1024, static_cast<char>('A' + i % 26));
  write_file("many.bin", many + std::string(300, 'z'));
  StoreReader big("many.bin");
  for (int i = 0; i < 37; ++i) {
    ASSERT_EQ(big.read_record(buf), 1024) << i;
    EXPECT_EQ(buf[0], 'A' + i % 26);
    EXPECT_EQ(buf[1023], 'A' + i % 26);
  }
  EXPECT_EQ(big.read_record(buf), 300);
  EXPECT_EQ(buf[299], 'z');
  EXPECT_EQ(big.read_record(buf), 0);

  // A read error is not the end of the store.
  ASSERT_EQ(mkdir("dir.bin", 0700), 0);
  // A directory opens for reading on POSIX but fails at the first read, so the error shows up in
  // read_record as -1, distinct from 0.
  StoreReader unreadable("dir.bin");
  ASSERT_TRUE(unreadable.is_open());
  EXPECT_EQ(unreadable.read_record(buf), -1);
}

TEST(AppendRecord, CreatesWithModeAndAppends) {
  ScratchDir dir;
  auto a = image(1), b = image(2);
  EXPECT_EQ(append_record("s.bin", a.data(), 0600), 0);
  EXPECT_EQ(append_record("s.bin", b.data(), 0600), 0);
  std::string content = read_file("s.bin");
  ASSERT_EQ(content.size(), 2048u);
  EXPECT_EQ(content[0], 1);
  EXPECT_EQ(content[1024], 2);
  struct stat st {};
  ASSERT_EQ(stat("s.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

int g_fail_at = 0;
int g_ops = 0;
// The count rises before the comparison, so operations are numbered from 1 and a g_fail_at of 0
// fails none. g_ops must be reset before each append.
bool fail_nth(FileOp) { return ++g_ops == g_fail_at; }

TEST(AppendRecord, EveryInjectedFailureLeavesTheStoreAsItWas) {
  ScratchDir dir;
  auto a = image(7), b = image(8);
  ASSERT_EQ(append_record("s.bin", a.data(), 0600), 0);
  const std::string before = read_file("s.bin");
  // Count the operations of one append, then fail each in turn.
  g_ops = 0;
  g_fail_at = 0;
  set_file_fault_hook(fail_nth);
  // The counting run writes another file, so s.bin keeps its single record. The loop relies on an
  // append to an existing store using at least as many operations as this one; otherwise the last
  // n would fail nothing and return 0.
  ASSERT_EQ(append_record("count.bin", b.data(), 0600), 0);
  const int ops = g_ops;
  ASSERT_GE(ops, 3);
  for (int n = 1; n <= ops; ++n) {
    SCOPED_TRACE(n);
    g_ops = 0;
    g_fail_at = n;
    EXPECT_EQ(append_record("s.bin", b.data(), 0600), 7);
    EXPECT_EQ(read_file("s.bin"), before);
  }
  set_file_fault_hook(nullptr);
}

TEST(AppendRecord, UnwritableStoreGives7) {
  ScratchDir dir;
  ASSERT_EQ(mkdir("s.bin", 0700), 0);  // a directory where the store should be
  auto a = image(1);
  EXPECT_EQ(append_record("s.bin", a.data(), 0600), 7);
}

TEST(OutputFile, ExclusiveCreationAndCrLf) {
  ScratchDir dir;
  {
    OutputFile f;
    ASSERT_EQ(f.create("out.txt"), 0);
    // The 6 bytes hold three line feeds, each written as CR LF, giving 9 bytes in the file.
    f.write("a\nb\n\nc", 6);
    EXPECT_TRUE(f.close());
  }
  EXPECT_EQ(read_file("out.txt"), "a\r\nb\r\n\r\nc");
  OutputFile again;
  // A name already taken gives 9, apart from the 7 for a path that cannot be created, and the
  // existing content stays.
  EXPECT_EQ(again.create("out.txt"), 9);
  EXPECT_EQ(read_file("out.txt"), "a\r\nb\r\n\r\nc");
  OutputFile missing_dir;
  EXPECT_EQ(missing_dir.create("no/such/dir.txt"), 7);
  OutputFile empty_name;
  EXPECT_EQ(empty_name.create(""), 7);
}

}  // namespace
