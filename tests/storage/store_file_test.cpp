// Whole-record reads and all-or-nothing appends, with injected failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "storage/output_file.h"
#include "storage/store_file.h"
#include "support/file_faults.h"
#include "support/hex.h"
#include "support/result_compare.h"
#include "support/scripted_terminal.h"

namespace {

std::array<std::uint8_t, 1024> image(std::uint8_t fill) {
  std::array<std::uint8_t, 1024> a;
  a.fill(fill);
  return a;
}

// The key is byte 1, as the CAPK index is in cak.bin.
constexpr AppendRule kRule = {{1, 1}, ResultCode::kIndexInUse, ResultCode::kCaStoreDamaged, 0600};

TEST(StoreReader, WholeRecordsThenEndOrPartial) {
  ScratchDir dir;
  std::uint8_t buf[1024];
  {
    StoreReader absent("absent.bin");
    EXPECT_EQ(absent.state(), StoreState::kAbsent);
    EXPECT_EQ(absent.read_record(buf), -1);
  }
  write_file("s.bin", std::string(1024, 'a') + std::string(476, 'b'));
  StoreReader reader("s.bin");
  ASSERT_EQ(reader.state(), StoreState::kReadable);
  EXPECT_EQ(reader.read_record(buf), 1024);
  EXPECT_EQ(buf[1023], 'a');
  EXPECT_EQ(reader.read_record(buf), 476);
  EXPECT_EQ(reader.read_record(buf), 0);

  // Records across the reader's buffer boundaries, then a partial tail.
  std::string many;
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

  // Something that is not a regular file is neither absent nor readable:
  // a damaged store, never an empty one.
  ASSERT_EQ(mkdir("dir.bin", 0700), 0);
  ASSERT_EQ(mkfifo("fifo.bin", 0600), 0);
  for (const char* name : {"dir.bin", "fifo.bin"}) {
    SCOPED_TRACE(name);
    StoreReader unreadable(name);
    EXPECT_EQ(unreadable.state(), StoreState::kDamaged);
    EXPECT_EQ(unreadable.read_record(buf), -1);
  }
}

// Records asked for at random, as the journal's verifier and start check
// ask for them: each one's own bytes wherever the window stands, the
// window moved forward only, and how many records it holds from each.
TEST(StoreReader, RecordsAtRandomThroughTheWindow) {
  ScratchDir dir;
  constexpr int kRecords = 150;  // the window holds 64
  std::string store;
  for (int i = 0; i < kRecords; ++i) {
    std::string record(1024, static_cast<char>(i));
    record[1] = static_cast<char>(i >> 8);
    store += record;
  }
  write_file("s.bin", store + std::string(300, 'z'));
  const struct {
    long long r;
    bool whole;          // the store holds record r whole
    long long held;      // held_from(r) after reading it
    bool from_scratch;   // read on its own: before the window
  } steps[] = {
      {0, true, 64, false},    {1, true, 63, false},   {63, true, 1, false},  {64, true, 64, false},
      {10, true, 0, true},     {100, true, 28, false}, {127, true, 1, false}, {140, true, 10, false},
      {149, true, 1, false},   {150, false, 0, false}, {-1, false, 0, false}, {5, true, 0, true},
  };
  StoreReader reader("s.bin");
  ASSERT_EQ(reader.state(), StoreState::kReadable);
  EXPECT_EQ(reader.size(), static_cast<off_t>(store.size() + 300));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.r);
    std::uint8_t scratch[1024];
    const std::uint8_t* record = reader.record_at(step.r, scratch);
    if (!step.whole) {
      EXPECT_EQ(record, nullptr);
      continue;
    }
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record == scratch, step.from_scratch);
    EXPECT_EQ(record[0], static_cast<std::uint8_t>(step.r));
    EXPECT_EQ(record[1], static_cast<std::uint8_t>(step.r >> 8));
    EXPECT_EQ(record[1023], static_cast<std::uint8_t>(step.r));
    EXPECT_EQ(reader.held_from(step.r), step.held);
  }
  // A scan goes on after the last record read through the window.
  std::uint8_t buf[1024];
  StoreReader scan("s.bin");
  ASSERT_NE(scan.record_at(70, buf), nullptr);
  ASSERT_EQ(scan.read_record(buf), 1024);
  EXPECT_EQ(buf[0], 71);
  EXPECT_EQ(scan.position(), 72);
}

// Under its lock the append reads the store again: a key that an in-use
// record holds (another instance got there first) or a damaged store
// stops it, and the store stays byte for byte as it was.
TEST(AppendRecord, KeyTakenMeanwhileOrDamagedStoreAppendsNothing) {
  auto unused_2 = image(2);
  unused_2[0] = 0;  // flag 0: the key 02 is not taken by it
  const std::string one(1024, '\x01'), three(1024, '\x03');
  const std::string unused(reinterpret_cast<const char*>(unused_2.data()), 1024);
  struct Case {
    const char* name;
    std::string store;
    std::uint8_t key;
    int want;
  };
  const Case cases[] = {
      {"key free", one + three, 2, 0},
      {"key held by the last record", one + three, 3, 6},
      {"record not in use holds the key", one + unused, 2, 0},
      {"partial record at the end", one + std::string(100, '\x01'), 2, 5},
      {"partial record only", std::string(1023, '\x09'), 2, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file("s.bin", c.store);
    auto rec = image(c.key);
    EXPECT_EQ(append_record("s.bin", rec.data(), kRule), c.want);
    const std::string after = read_file("s.bin");
    if (c.want == 0) {
      EXPECT_EQ(after, c.store + std::string(1024, static_cast<char>(c.key)));
    } else {
      EXPECT_EQ(after, c.store);
    }
  }
}

// A FIFO at the store's name: refused at once, never waited on. The append
// runs in a child that an alarm ends, so a hang fails the test instead of
// stopping it.
TEST(AppendRecord, FifoIsRefusedWithoutWaiting) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo("s.bin", 0600), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60);
    auto a = image(1);
    _exit(result_number(append_record("s.bin", a.data(), kRule)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(AppendRecord, CreatesWithModeAndAppends) {
  ScratchDir dir;
  auto a = image(1), b = image(2);
  EXPECT_EQ(append_record("s.bin", a.data(), kRule), 0);
  EXPECT_EQ(append_record("s.bin", b.data(), kRule), 0);
  std::string content = read_file("s.bin");
  ASSERT_EQ(content.size(), 2048u);
  EXPECT_EQ(content[0], 1);
  EXPECT_EQ(content[1024], 2);
  struct stat st {};
  ASSERT_EQ(stat("s.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AppendRecord, EveryInjectedFailureLeavesTheStoreAsItWas) {
  ScratchDir dir;
  auto a = image(7), b = image(8);
  ASSERT_EQ(append_record("s.bin", a.data(), kRule), 0);
  const std::string before = read_file("s.bin");
  // Count the operations of one append, then fail each in turn.
  FileFaults faults;
  ASSERT_EQ(append_record("count.bin", b.data(), kRule), 0);
  const int ops = faults.operations();
  ASSERT_GE(ops, 3);
  for (int n = 1; n <= ops; ++n) {
    SCOPED_TRACE(n);
    faults.fail_nth(n);
    EXPECT_EQ(append_record("s.bin", b.data(), kRule), 7);
    EXPECT_EQ(read_file("s.bin"), before);
  }
}

TEST(AppendRecord, UnwritableStoreGives7) {
  ScratchDir dir;
  ASSERT_EQ(mkdir("s.bin", 0700), 0);  // a directory where the store should be
  auto a = image(1);
  EXPECT_EQ(append_record("s.bin", a.data(), kRule), 7);
}

TEST(OutputFile, ExclusiveCreationAndCrLf) {
  ScratchDir dir;
  {
    OutputFile f;
    ASSERT_EQ(f.create("out.txt"), 0);
    f.write("a\nb\n\nc", 6);
    EXPECT_TRUE(f.close());
  }
  EXPECT_EQ(read_file("out.txt"), "a\r\nb\r\n\r\nc");
  OutputFile again;
  EXPECT_EQ(again.create("out.txt"), 9);
  EXPECT_EQ(read_file("out.txt"), "a\r\nb\r\n\r\nc");
  OutputFile missing_dir;
  EXPECT_EQ(missing_dir.create("no/such/dir.txt"), 7);
  OutputFile empty_name;
  EXPECT_EQ(empty_name.create(""), 7);
}

// The digest an output file keeps is of the bytes on the disk, each line end
// as the CR LF written: the standard vectors of "abc" and of no bytes, and a
// file with line ends against its bytes read back.
TEST(OutputFile, DigestOfTheBytesOnTheDisk) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string on_disk;
    const char* sha256;  // nullptr: the SHA-256 of the bytes read back
  };
  const Case cases[] = {
      {"abc.txt", {"abc"}, "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"empty.txt", {}, "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"lines.txt", {"a\nb", "", "\n", "\n\nc"}, "a\r\nb\r\n\r\n\r\nc", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputFile f;
    ASSERT_EQ(f.create(c.name), 0);
    for (const auto& w : c.writes) f.write(w.data(), w.size());
    ASSERT_TRUE(f.finish());
    const std::string file = read_file(c.name);
    EXPECT_EQ(file, c.on_disk);
    const Sha256Digest read_back = sha256(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    EXPECT_EQ(hex_of(f.sha256().data(), f.sha256().size()), hex_of(read_back.data(), read_back.size()));
    if (c.sha256 != nullptr) {
      EXPECT_EQ(hex_of(f.sha256().data(), f.sha256().size()), c.sha256);
    }
  }
}

}  // namespace
