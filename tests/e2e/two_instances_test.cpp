// Two instances of the real program on one directory, as two operators (or
// one with a second window) would run them: one stops at a passphrase in
// the middle of an operation while the other runs the same operation to its
// end. Waits are for the program's own output or for the kernel's lock
// table, always bounded; nothing sleeps and hopes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/installation.h"
#include "support/ca_key_fixtures.h"
#include "support/issuer_fixtures.h"
#include "support/run_binary.h"
#include "support/scratch_process.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"
#include "support/weak_key_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kArgs = {"--rid", "A000000999"};
const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};
constexpr int kBound = 120;  // seconds; only a failing run ever waits this long

// An instance of the program whose keys are written bit by bit: its
// standard input stays open between sends, and its output is read as it comes.
class Instance {
 public:
  Instance(const std::string& dir, const std::string& keys) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ == 0) {
      // A group of its own under this test: never an orphaned group, where
      // the kernel would drop a stop (SIGTSTP) instead of delivering it.
      setpgid(0, 0);
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (chdir(dir.c_str()) != 0) _exit(127);
      execl(SIGILMAKER_BIN, SIGILMAKER_BIN, "--rid", "A000000999", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    send(keys);
  }
  ~Instance() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // send writes keys (far less than a pipe holds, so it never blocks).
  void send(const std::string& keys) {
    if (in_ >= 0 && !keys.empty()) {
      const ssize_t ignored = write(in_, keys.data(), keys.size());
      (void)ignored;
    }
  }

  // wait_for reads the output until it holds text; false when the output
  // ends or the bound passes first.
  bool wait_for(const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(kBound);
    while (output_.find(text) == std::string::npos) {
      if (Clock::now() > deadline || !read_some(200)) return false;
    }
    return true;
  }

  // take_output waits up to ms for output and takes it; false at its end.
  bool take_output(int ms) { return read_some(ms); }

  // finish sends the last keys, closes standard input and reads to the end
  // of the output; false when the bound passed (the instance is then killed).
  bool finish(const std::string& keys) {
    send(keys);
    if (in_ >= 0) close(in_);
    in_ = -1;
    return end();
  }

  // end reads to the end of the output and reaps the instance.
  bool end() {
    const auto deadline = Clock::now() + std::chrono::seconds(kBound);
    bool in_time = true;
    while (read_some(200)) {
      if (Clock::now() > deadline) {
        in_time = false;
        kill(pid_, SIGKILL);
      }
    }
    waitpid(pid_, &status_, 0);
    reaped_ = true;
    return in_time;
  }
  bool ended_by(int sig) const { return reaped_ && WIFSIGNALED(status_) && WTERMSIG(status_) == sig; }

 private:
  // read_some waits up to ms for output and takes it; false at its end.
  bool read_some(int ms) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
      close(out_);
      out_ = -1;
      return false;
    }
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string output_;
};

// in_open says whether pid is inside an open system call, as far as
// /proc/PID/syscall tells (it needs the rights to look; false without them).
bool in_open(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  file >> number;
  return number == SYS_openat
#ifdef SYS_open
         || number == SYS_open
#endif
      ;
}

const std::string kPass = "first custodian";

// A serial number looked up free by A, which then waits at the passphrase,
// is signed to the end by B: when A goes on, its append finds the number
// taken under the store's lock. One record, and A is told so.
TEST(TwoInstances, SerialNumberTakenWhileTheFirstWaits) {
  ScratchDir dir;
  set_installation_rid(kRid);
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir.path());
  write_file(dir.path() + "/bank.sip", sip_file(issuer_key(512)));
  const std::string to_passphrase = "8bank.sip\r\r";  // serial number 123456 from the file
  Instance a(dir.path(), to_passphrase + "Instance A\rY92\r\r");
  ASSERT_TRUE(a.wait_for(custodian_prompt(1))) << a.output();

  const RunResult b = run_sigilmaker(dir.path(), kArgs, to_passphrase + "Instance B\rY92\r\r" + kPass + "\rkxk");
  EXPECT_NE(b.out.find("\n\nSUCCESS!"), std::string::npos) << b.out;

  ASSERT_TRUE(a.finish(kPass + "\rkxk"));
  const std::string after_prompt = a.output().substr(a.output().find(custodian_prompt(1)));
  EXPECT_NE(after_prompt.find("\n\n**** ERROR: Serial Number already in use!"), std::string::npos) << after_prompt;
  EXPECT_EQ(after_prompt.find("SUCCESS"), std::string::npos);
  const std::string store = read_file(dir.path() + "/certif.bin");
  ASSERT_EQ(store.size(), 1024u);
  EXPECT_EQ(store.substr(1, 3), "\x12\x34\x56");
  EXPECT_EQ(store.substr(4, 11), std::string("Instance B", 11));  // NUL-terminated
  // Both instances' entries interleave whole in one chain that accounts for the record.
  const RunResult verified = run_sigilmaker(dir.path(), {"--verify-journal"}, "");
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
}

// Two issuer keys on one prime, p * q and p * r, imported at once: A has
// screened the first (nothing on p is certified yet) and waits at the
// confirmation while B screens and signs the second. When A goes on, its
// append looks again under the store's lock at the record B appended since
// A's screening: the key is refused as the screening refuses it, naming B's
// certificate, and certif.bin holds B's record only.
TEST(TwoInstances, KeyOnAPrimeCertifiedWhileTheFirstWaitsIsRefused) {
  ScratchDir dir;
  set_installation_rid(kRid);
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir.path());
  const WeakKeyFixtures& weak = weak_key_fixtures();
  const std::string first_txt = "BIN 476173\nMOD " + hex_of(weak.shared_first) + "\nEXP 03\n";
  write_file(dir.path() + "/first.txt", first_txt);
  write_file(dir.path() + "/second.txt", "BIN 476173\nMOD " + hex_of(weak.shared_second) + "\nEXP 03\n");
  const std::string proceed = "\n\nISSUER PUBLIC KEY IMPORTED.\nPROCEED (Y/N)? ";
  Instance a(dir.path(), "8first.txt\r000012\rInstance A\r");
  ASSERT_TRUE(a.wait_for(proceed)) << a.output();

  const RunResult b =
      run_sigilmaker(dir.path(), kArgs, "8second.txt\r000034\rInstance B\rY92\r1230\r" + kPass + "\rkxk");
  EXPECT_NE(b.out.find("\n\nSUCCESS!"), std::string::npos) << b.out;

  ASSERT_TRUE(a.finish("Y92\r1230\r" + kPass + "\rkxk"));
  EXPECT_EQ(a.output(),
            kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "first.txt" + kSerialField + "000012" +
                kDescriptionPrompt + "Instance A" + "\n\n" + labelled_hex("Issuer ", {0x47, 0x61, 0x73, 0xFF}) +
                "\n" + labelled_hex("Modulus ", weak.shared_first) + "\n" + labelled_hex("Exponent ", {0x03}) +
                issuer_key_summary(weak.shared_first.size(), first_txt) + proceed + "Y" + kSignCertificateHeading + kIndexField + "92" +
                certificate_date_field("12/30", "1230") + custodian_screen(1, kPass.size()) + kAccepted +
                "\n\nPlease, wait..." +
                "\n>>>> Issuer key refused: the modulus shares a prime factor with an issuer key already "
                "certified (serial 000034)" +
                "\n\n**** ERROR: Invalid file format!" + kPause + kMenu + kBye);
  const std::string store = read_file(dir.path() + "/certif.bin");
  ASSERT_EQ(store.size(), 1024u);
  EXPECT_EQ(store.substr(1, 3), std::string("\x00\x00\x34", 3));
  EXPECT_EQ(store.substr(4, 11), std::string("Instance B", 11));
  // A's refusal is journaled as a refusal, in one chain with B's certificate.
  const std::string journal = read_file(dir.path() + "/journal.log");
  const std::size_t refused = journal.find("\"event\":\"issuer_key_refused\"");
  ASSERT_NE(refused, std::string::npos) << journal;
  EXPECT_NE(journal.find("\"reason\":\"shared prime\"", refused), std::string::npos) << journal;
  const RunResult verified = run_sigilmaker(dir.path(), {"--verify-journal"}, "");
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
}

// The same for a CA key index: A waits at the first custodian's passphrase
// of key 92 while B creates key 92; A's append finds the index taken. The
// one record in cak.bin is B's (its custodian's check value).
TEST(TwoInstances, IndexTakenWhileTheFirstWaits) {
  ScratchDir dir;
  const std::string to_passphrase = "292\r512\r1230\r3\r1\r";
  Instance a(dir.path(), to_passphrase);
  ASSERT_TRUE(a.wait_for(custodian_prompt(1))) << a.output();

  const RunResult b = run_sigilmaker(dir.path(), kArgs, to_passphrase + kPass + "\r" + kPass + "\rY x ");
  EXPECT_NE(b.out.find("\n\nSUCCESS!"), std::string::npos) << b.out;

  ASSERT_TRUE(a.finish("second custodian\rsecond custodian\rY x "));
  const std::string after_prompt = a.output().substr(a.output().find(custodian_prompt(1)));
  EXPECT_NE(after_prompt.find("\n\n**** ERROR: Index already in use!"), std::string::npos) << after_prompt;
  EXPECT_EQ(after_prompt.find("SUCCESS"), std::string::npos);
  const std::string store = read_file(dir.path() + "/cak.bin");
  ASSERT_EQ(store.size(), 1024u);
  EXPECT_EQ(static_cast<std::uint8_t>(store[1]), 0x92);
  const auto check = check_value_of(kPass);
  EXPECT_EQ(store.substr(535, 4), std::string(check.begin(), check.end()));
  const RunResult verified = run_sigilmaker(dir.path(), {"--verify-journal"}, "");
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
}

// The export reads cak.bin under a shared lock, so it waits while another
// instance appends (here the test holds that instance's exclusive lock);
// the wait, which comes before the export file exists and before any signal
// is held, still ends on SIGTERM and leaves no file behind.
TEST(TwoInstances, ExportWaitsForAnAppendAndStillEndsOnSigterm) {
  ScratchDir dir;
  set_installation_rid(kRid);
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir.path());
  const int writer = open((dir.path() + "/cak.bin").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(flock(writer, LOCK_EX), 0);

  Instance a(dir.path(), "4keys.txt\r");
  const auto deadline = Clock::now() + std::chrono::seconds(kBound);
  bool waiting = false;
  while (!waiting && Clock::now() < deadline && a.output().find("SUCCESS") == std::string::npos) {
    waiting = waiting_for_lock(a.pid());
    if (!waiting && !a.take_output(10)) break;
  }
  EXPECT_TRUE(waiting) << "the export did not wait for the append's lock: " << a.output();
  kill(a.pid(), SIGTERM);
  EXPECT_TRUE(a.end());
  EXPECT_TRUE(a.ended_by(SIGTERM));
  close(writer);
  if (waiting) {
    EXPECT_FALSE(file_present(dir.path() + "/keys.txt"));
  }
}

// A FIFO at the export's name (the name check may open it, and nothing
// writes to it): whatever the program makes of it, SIGTERM ends it, because
// no signal is held before the export file is open.
TEST(TwoInstances, FifoAtTheExportNameNeverHoldsOffSigterm) {
  ScratchDir dir;
  set_installation_rid(kRid);
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir.path());
  ASSERT_EQ(mkfifo((dir.path() + "/keys.txt").c_str(), 0644), 0);
  Instance a(dir.path(), "4keys.txt");
  ASSERT_TRUE(a.wait_for(kFileNamePrompt + "keys.txt"));
  a.send("\r");
  // Either it answers at once, or it is stuck in the open of the FIFO.
  const auto deadline = Clock::now() + std::chrono::seconds(kBound);
  while (Clock::now() < deadline && !in_open(a.pid()) && a.output().find("ERROR") == std::string::npos) {
    if (!a.take_output(10)) break;
  }
  kill(a.pid(), SIGTERM);
  // Bounded: a program that holds SIGTERM while stuck is killed after kBound.
  EXPECT_TRUE(a.end()) << a.output();
}

// process_state is the state letter of /proc/PID/stat ('T' stopped), or 0.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// A stop (Ctrl-Z, SIGTSTP) that comes while an instance holds cak.bin's
// exclusive lock takes effect only once the append is done and the lock is
// gone: the other instance, which says it is waiting, then finishes its
// listing while the first stays stopped. The test keeps the first inside
// its append by holding the journal's lock, which the record's entry needs.
TEST(TwoInstances, StopInsideAnAppendWaitsForItsEnd) {
  ScratchDir dir;
  set_installation_rid(kRid);
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir.path());
  Instance a(dir.path(), "293\r512\r1230\r3\r1\r" + kPass + "\r" + kPass + "\r");
  ASSERT_TRUE(a.wait_for("PROCEED (Y/N)? ")) << a.output();
  Instance b(dir.path(), "");
  ASSERT_TRUE(b.wait_for(">? ")) << b.output();

  const int journal = open((dir.path() + "/journal.log").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(journal, 0);
  ASSERT_EQ(flock(journal, LOCK_EX), 0);
  a.send("Y");
  const auto deadline = Clock::now() + std::chrono::seconds(kBound);
  while (Clock::now() < deadline && !waiting_for_lock(a.pid())) a.take_output(10);
  ASSERT_TRUE(waiting_for_lock(a.pid())) << a.output();
  kill(a.pid(), SIGTSTP);

  b.send("1");
  EXPECT_TRUE(b.wait_for("\nWaiting for another sigilmaker working on cak.bin...")) << b.output();
  close(journal);
  EXPECT_TRUE(b.wait_for("SUCCESS!")) << b.output();
  EXPECT_NE(b.output().find("\n93 "), std::string::npos) << b.output();
  // The stop, held through the append, takes effect just after it: A's
  // record is in the listing B finished, and A stops (a loaded machine may
  // take a moment to deliver it).
  const auto stop_deadline = Clock::now() + std::chrono::seconds(kBound);
  while (process_state(a.pid()) != 'T' && Clock::now() < stop_deadline) usleep(10000);
  EXPECT_EQ(process_state(a.pid()), 'T');
  ASSERT_TRUE(b.finish(" x "));

  kill(a.pid(), SIGCONT);
  ASSERT_TRUE(a.finish(" x "));
  EXPECT_NE(a.output().find("\n\nSUCCESS!"), std::string::npos) << a.output();
  const RunResult verified = run_sigilmaker(dir.path(), {"--verify-journal"}, "");
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
}

}  // namespace
