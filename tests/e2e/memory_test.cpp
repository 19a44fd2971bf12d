// What others on the machine could reach of the CA's private keys. The real
// binary runs as an unprivileged user, creates CA keys, signs with them and
// verifies them; at the menu after each operation the test (as root) reads
// every readable mapping of the process and looks for the private exponents.
// And a cak.bin open to group or others is pointed out at start-up.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keystore/ca_key_record.h"
#include "support/ca_key_fixtures.h"
#include "support/issuer_fixtures.h"
#include "support/run_binary.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

constexpr uid_t kNobody = 65534;
const std::string kPass = "first custodian";

// NobodySession is the binary running as uid/gid 65534 in dir, with its
// keys written to a pipe that stays open, so that it waits at the menu.
class NobodySession {
 public:
  explicit NobodySession(const std::string& dir) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      // Core files allowed, as a careless shell might leave them.
      const rlimit cores{RLIM_INFINITY, RLIM_INFINITY};
      if (chdir(dir.c_str()) != 0 || setrlimit(RLIMIT_CORE, &cores) != 0 || setgroups(0, nullptr) != 0 ||
          setgid(kNobody) != 0 || setuid(kNobody) != 0) {
        _exit(127);
      }
      char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
      execle(SIGILMAKER_BIN, SIGILMAKER_BIN, "--rid", "A000000999", static_cast<char*>(nullptr), envp);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    signal(SIGPIPE, SIG_IGN);
  }
  ~NobodySession() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_text_; }

  // send writes keys (far less than a pipe holds).
  void send(const std::string& keys) { ASSERT_EQ(write(in_, keys.data(), keys.size()), ssize_t(keys.size())); }

  // wait_for_menus reads standard output until the menu has been shown
  // count times in all and nothing follows the last one; false when the
  // output ends or two minutes pass first.
  bool wait_for_menus(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      if (menus() >= count && out_text_.size() >= kMenu.size() &&
          out_text_.compare(out_text_.size() - kMenu.size(), kMenu.size(), kMenu) == 0) {
        return true;
      }
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (poll(fds, 2, 500) < 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0 && i == 0) return false;
        if (n > 0) (i == 0 ? out_text_ : err_text_).append(buf, static_cast<std::size_t>(n));
      }
    }
    return false;
  }

 private:
  std::size_t menus() const {
    std::size_t n = 0;
    for (std::size_t at = out_text_.find(kMenu); at != std::string::npos; at = out_text_.find(kMenu, at + 1)) ++n;
    return n;
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_text_, err_text_;
};

// readable_memory gives the contents of every readable mapping of pid,
// each labelled with its line of /proc/PID/maps.
std::vector<std::pair<std::string, std::string>> readable_memory(pid_t pid) {
  std::vector<std::pair<std::string, std::string>> regions;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  EXPECT_GE(mem, 0) << std::strerror(errno);
  if (mem < 0) return regions;
  for (std::string line; std::getline(maps, line);) {
    unsigned long long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) != 3 || perms[0] != 'r') continue;
    if (line.find("[vvar") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
    std::string bytes(end - start, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = pread(mem, bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    regions.emplace_back(line, std::move(bytes));
  }
  close(mem);
  return regions;
}

// private_exponent_of opens the stored record of CA key index in dir/cak.bin
// with the passphrase and gives its d, bits/8 bytes big-endian.
std::string private_exponent_of(const std::string& dir, std::uint8_t index) {
  const std::string store = read_file(dir + "/cak.bin");
  for (std::size_t at = 0; at + 1024 <= store.size(); at += 1024) {
    const CaKeyRecord record = record_from_bytes(std::string_view(store).substr(at, 1024));
    if (record.bytes[ca_key::kIndex] != index) continue;
    const auto area = decrypt_private_area(record, {kPass});
    return std::string(reinterpret_cast<const char*>(area.data()), static_cast<std::size_t>(key_bits(record) / 8));
  }
  ADD_FAILURE() << "no CA key " << int{index} << " in cak.bin";
  return {};
}

// pieces_found counts the 8-byte pieces of d (as in the record, and as
// little-endian 64-bit words of a big number) that stand anywhere in the
// process's readable memory, and names where.
int pieces_found(pid_t pid, const std::string& d, std::string& where) {
  const auto regions = readable_memory(pid);
  EXPECT_FALSE(regions.empty());
  int found = 0;
  for (std::size_t k = 0; k + 8 <= d.size(); k += 8) {
    std::string big_endian = d.substr(k, 8);
    std::string word = big_endian;
    std::reverse(word.begin(), word.end());
    for (const auto& [label, bytes] : regions) {
      if (bytes.find(big_endian) != std::string::npos || bytes.find(word) != std::string::npos) {
        ++found;
        where += "\n  piece " + std::to_string(k / 8) + " in " + label;
        break;
      }
    }
  }
  return found;
}

// owner_of gives the owner of a /proc entry of pid.
uid_t owner_of(pid_t pid, const std::string& entry) {
  struct stat st {};
  EXPECT_EQ(::stat(("/proc/" + std::to_string(pid) + entry).c_str(), &st), 0);
  return st.st_uid;
}

// core_limit_line is the "Max core file size" line of /proc/PID/limits.
std::string core_limit_line(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max core file size", 0) == 0) return line;
  }
  return {};
}

// One operation at the menu and the CA keys whose d must then be nowhere.
struct Step {
  const char* name;
  std::string keys;
  std::vector<std::uint8_t> keys_in_store;
};

std::string creation(const std::string& index, const std::string& bits, const std::string& exponent) {
  return "2" + index + "\r" + bits + "\r1230\r" + exponent + "\r1\r" + kPass + "\r" + kPass + "\rY ";
}
std::string signing(const std::string& serial, const std::string& index) {
  return "8bank.txt\r" + serial + "\rmemory\rY" + index + "\r1230\r" + kPass + "\r ";
}
std::string verification(const std::string& index) { return "3" + index + "\r" + kPass + "\r "; }

// Each session is a fresh process, so that every kind of operation is also
// the first one of a process (when the dynamic linker still resolves
// symbols), for both key sizes.
const std::vector<std::vector<Step>> kSessions = {
    {{"create 1152 bits", creation("92", "1152", "3"), {0x92}},
     {"sign with 1152 bits", signing("000001", "92"), {0x92}},
     {"verify 1152 bits", verification("92"), {0x92}}},
    {{"create 1984 bits", creation("93", "1984", "65537"), {0x92, 0x93}},
     {"sign with 1984 bits", signing("000002", "93"), {0x92, 0x93}},
     {"verify 1984 bits", verification("93"), {0x92, 0x93}}},
    {{"first sign with 1152 bits", signing("000003", "92"), {0x92, 0x93}},
     {"then verify 1984 bits", verification("93"), {0x92, 0x93}}},
    {{"first verify 1152 bits", verification("92"), {0x92, 0x93}}},
};

TEST(KeyExposure, NoPrivateExponentLeftAtTheMenuAndNoDumps) {
  if (geteuid() != 0) GTEST_SKIP() << "reading another user's process memory needs root";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory is terabytes of mappings and keeps its own copies";
#endif
  ScratchDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  write_file(dir.path() + "/bank.txt", text_key_file(issuer_key(512)));
  ASSERT_EQ(::chmod((dir.path() + "/bank.txt").c_str(), 0644), 0);

  for (std::size_t s = 0; s < kSessions.size(); ++s) {
    SCOPED_TRACE("session " + std::to_string(s + 1));
    NobodySession session(dir.path());
    ASSERT_GT(session.pid(), 0);
    ASSERT_TRUE(session.wait_for_menus(1)) << session.out();

    // The process runs as nobody, yet its /proc entries belong to root: it
    // can be neither dumped nor attached to by its own user; and although it
    // was started with core files allowed, it allows none.
    EXPECT_EQ(owner_of(session.pid(), "/mem"), 0u);
    EXPECT_EQ(owner_of(session.pid(), "/environ"), 0u);
    const std::string core = core_limit_line(session.pid());
    EXPECT_NE(core.find(" 0 "), std::string::npos) << core;

    std::size_t menus = 1;
    for (const auto& step : kSessions[s]) {
      SCOPED_TRACE(step.name);
      const std::size_t before = session.out().size();
      session.send(step.keys);
      ASSERT_TRUE(session.wait_for_menus(++menus)) << session.out().substr(before);
      ASSERT_NE(session.out().find("\n\nSUCCESS!" + kPause, before), std::string::npos)
          << session.out().substr(before);
      for (std::uint8_t index : step.keys_in_store) {
        const std::string d = private_exponent_of(dir.path(), index);
        ASSERT_FALSE(d.empty());
        std::string where;
        EXPECT_EQ(pieces_found(session.pid(), d, where), 0)
            << "of " << d.size() / 8 << " pieces of d of key " << std::hex << int{index} << where;
      }
    }
  }
}

TEST(KeyExposure, StoreOpenToGroupOrOthersIsWarnedAbout) {
  struct Case {
    mode_t mode;
    std::string err;
  };
  const auto warning = [](const char* mode) {
    return std::string("sigilmaker: warning: cak.bin is accessible by group or others (mode ") + mode +
           "); only its owner should read it (chmod 600 cak.bin)\n";
  };
  const Case cases[] = {
      {0600, ""}, {0400, ""}, {0640, warning("0640")}, {0604, warning("0604")},
      {0644, warning("0644")}, {0602, warning("0602")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ScratchDir dir;
    write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir.path());
    ASSERT_EQ(::chmod((dir.path() + "/cak.bin").c_str(), c.mode), 0);
    const RunResult r = run_sigilmaker(dir.path(), {"--rid", "A000000999"}, "x ");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, kMenu + kBye);
  }
}

}  // namespace
