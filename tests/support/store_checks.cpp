// Whole-store checks for fault tests.
#include "support/store_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/installation.h"
#include "storage/record_seal.h"
#include "support/ca_key_fixtures.h"
#include "support/scripted_terminal.h"

namespace {
const std::array<std::uint8_t, 5> kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};

// in_bounded_child runs op in a child process that an alarm ends after a
// minute, so that a hang fails the test instead of stopping it; as user
// nobody when as_nobody and we are root (permission bits bind nobody else).
// Returns the child's exit status, or 1000 + the signal that ended it.
int in_bounded_child(const std::function<Outcome()>& op, bool as_nobody) {
  // Output still buffered at the fork would be copied into the child and could come out twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    alarm(60);
    // The group goes first, because once setuid has given up root the process may no longer change
    // its group. A failed switch ends with 250, not with a run as root.
    if (as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(250);
    // _exit skips the exit handlers and static destructors inherited from the test process. An
    // exit status holds 8 bits, so a result of -1 would come back as 255.
    _exit(result_number(op().result) & 0xFF);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A hang ended by the alarm (SIGALRM, 14 on Linux) gives 1014, which no exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}
}  // namespace

// Checking goes on after a failure, so the counts cover every whole record while problem keeps the
// first one. An absent store reads as an empty string and passes with no records.
StoreVerdict check_stores(const std::string& dir, const std::map<int, std::vector<std::string>>& passphrases) {
  StoreVerdict v;
  auto fail = [&v](const std::string& why) {
    if (v.ok) v.problem = why;
    v.ok = false;
  };
  const std::string cak = read_file(dir + "/cak.bin");
  if (cak.size() % 1024 != 0) fail("cak.bin is " + std::to_string(cak.size()) + " bytes");
  // Only whole records are visited: 2500 bytes fail the size check above, yet the records at 0 and
  // 1024 are still checked.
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
    // The seal is checked with the private area in clear, so the decrypted bytes replace the
    // encrypted ones in this copy; the file is not touched.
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

void expect_unreadable_store_refused(const char* store, const std::string& held,
                                     const std::vector<StoreOperation>& operations,
                                     const std::vector<const char*>& scratch_files) {
  ASSERT_EQ(::chmod(".", 0777), 0);  // nobody works here too
  for (const bool fifo : {false, true}) {
    for (const auto& op : operations) {
      SCOPED_TRACE(std::string(fifo ? "FIFO: " : "write-only file: ") + op.name);
      // Each run starts with no store, since mkfifo fails on an existing name and write_file would
      // keep an old file's mode.
      std::remove(store);
      for (const char* name : scratch_files) std::remove(name);
      if (fifo) {
        ASSERT_EQ(::mkfifo(store, 0666), 0);
      } else {
        write_file(store, held);
        ASSERT_EQ(::chmod(store, 0200), 0);
        // Owned by nobody, the file is still writable to the child and only reading is refused.
        if (geteuid() == 0) {
          ASSERT_EQ(::chown(store, 65534, 65534), 0);
        }
      }
      // Only the write-only file needs the switch of user, as root would read it despite its mode.
      // An open that waits for a writer on the FIFO is ended by the alarm and misses op.want.
      EXPECT_EQ(in_bounded_child(op.run, !fifo), op.want);
      struct stat st {};
      ASSERT_EQ(::stat(store, &st), 0);
      if (fifo) {
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
      } else {
        ::chmod(store, 0600);
        // A test not run as root can read this back only since the mode was widened to 0600; at
        // 0200 read_file would give an empty string.
        const std::string after = read_file(store);
        EXPECT_EQ(after.size(), held.size());
        EXPECT_TRUE(after == held) << store << " changed";
      }
    }
  }
}
