// Honest histories of the real program always verify: a journal sync that
// fails or is cut short by a kill at each step of an append (the intent,
// the record, the entry), a store that cannot be read at one start, and
// several instances signing, revoking, creating and exporting at once while
// some are killed and some journal syncs fail. After each, a start and
// --verify-journal, which must pass.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/installation.h"
#include "support/ca_key_fixtures.h"
#include "support/issuer_fixtures.h"
#include "support/run_binary.h"
#include "support/scratch_process.h"
#include "support/scripted_terminal.h"

namespace {

const std::vector<std::string> kArgs = {"--rid", "A000000999"};
const std::string kPass = "first custodian";  // of the fixture key 92

std::string hex2(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v);
  return text;
}

// events lists the journal's events in order, one name a line.
std::string events(const std::string& dir) {
  const std::string journal = read_file(dir + "/journal.log");
  std::string names;
  for (std::size_t at = journal.find("\"event\":\""); at != std::string::npos;
       at = journal.find("\"event\":\"", at + 1)) {
    const std::size_t from = at + 9;
    names += journal.substr(from, journal.find('"', from) - from) + "\n";
  }
  return names;
}

RunResult verify(const std::string& dir) { return run_sigilmaker(dir, {"--verify-journal"}, ""); }

// Under AddressSanitizer the program wants its runtime first among the
// libraries loaded; the sync library comes before it, which changes nothing
// that the sanitizer watches.
const char* const kPreloadAsanOptions = "verify_asan_link_order=0";

// History is one installation: the fixture key 92, an issuer key file and
// a certificate of serial number 000001 to revoke, signed by a run of its own.
struct History {
  History() {
    set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
    write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir.path());
    write_file(dir.path() + "/bank.txt", text_key_file(issuer_key(512)));
    const RunResult signed_first = run("8bank.txt\r000001\rd\rY92\r1230\r" + kPass + "\rkxk");
    EXPECT_EQ(signed_first.exit_status, 0) << signed_first.out << signed_first.err;
  }
  // run runs the keys with the sync library preloaded and the environment given.
  RunResult run(const std::string& keys, const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {std::string("LD_PRELOAD=") + SIGIL_FAILING_FDATASYNC,
                                    std::string("ASAN_OPTIONS=") + kPreloadAsanOptions};
    all.insert(all.end(), env.begin(), env.end());
    return run_sigilmaker(dir.path(), kArgs, keys, all);
  }
  std::string store(const char* name) {
    const std::string path = dir.path() + "/" + name;
    return file_present(path) ? read_file(path) : "";
  }
  ScratchDir dir;
};

// The appends of each kind. A run that makes one syncs the journal for
// 1 the start entry, 2 the intent, 3 the operation's entry, 4 the exit; the
// store's record has the run's first fsync.
struct Append {
  const char* name;
  std::string keys;
  const char* store;
  const char* event;
};

const std::vector<Append>& appends() {
  static const std::vector<Append> list = {
      {"CA key", "293\r512\r1230\r3\r1\r" + kPass + "\r" + kPass + "\rYk", "cak.bin", "create_ca_key"},
      {"certificate", "8bank.txt\r000002\rd\rY92\r1230\r" + kPass + "\rk", "certif.bin", "sign_certificate"},
      {"revocation", "R000001\r5\rY" + kPass + "\rk", "revoked.bin", "revoke_certificate"},
  };
  return list;
}

// A journal sync that fails takes the append back: the intent's before the
// record is written, the entry's after it (the record is cut away again and
// the failure entry names it as taken back, claiming no offset). The history
// verifies, and so does the next append of the same kind.
TEST(HonestHistories, AFailedJournalSyncTakesTheAppendBack) {
  for (const Append& a : appends()) {
    for (const std::string failing : {"2", "3"}) {
      SCOPED_TRACE(std::string(a.name) + ", sync " + failing);
      History h;
      const std::string before = h.store(a.store);
      const RunResult failed = h.run(a.keys + "xk", {"SIGIL_FAIL_FDATASYNC=" + failing});
      EXPECT_EQ(failed.exit_status, 0);
      EXPECT_NE(failed.out.find("\n\n**** ERROR: Unable to write file!"), std::string::npos) << failed.out;
      EXPECT_EQ(h.store(a.store), before);
      const std::string journal = read_file(h.dir.path() + "/journal.log");
      const bool entry_failed = failing == "3";
      EXPECT_EQ(journal.find(std::string("\"taken_back\":\"") + a.store + "\"") != std::string::npos, entry_failed)
          << journal;
      RunResult verified = verify(h.dir.path());
      EXPECT_EQ(verified.exit_status, 0) << verified.err;
      ASSERT_EQ(h.run(a.keys + "xk").exit_status, 0);
      EXPECT_EQ(h.store(a.store).size(), before.size() + 1024);
      verified = verify(h.dir.path());
      EXPECT_EQ(verified.exit_status, 0) << verified.err;
    }
  }
}

// A kill at each step of an append: while the intent is being synced (its
// record never written: the next start closes it), once the record is on
// the disk (the next start recovers it, naming the intent), and while the
// entry is being synced (nothing left to do). The next start accounts for
// all of it, and the history verifies.
TEST(HonestHistories, AKillAtEachStepOfAnAppendIsAccountedFor) {
  struct Kill {
    const char* name;
    std::string env;
    bool record_kept;
    std::string after;  // the events from the intent on
  };
  for (const Append& a : appends()) {
    const Kill kills[] = {
        {"at the intent's sync", "SIGIL_KILL_AT_FDATASYNC=2", false, "intent\nintent_closed\nstart\nexit\n"},
        {"once the record is synced", "SIGIL_KILL_AFTER_FSYNC=1", true, "intent\nrecord_recovered\nstart\nexit\n"},
        {"at the entry's sync", "SIGIL_KILL_AT_FDATASYNC=3", true, std::string("intent\n") + a.event + "\nstart\nexit\n"},
    };
    for (const Kill& k : kills) {
      SCOPED_TRACE(std::string(a.name) + ", killed " + k.name);
      History h;
      const std::string before = h.store(a.store);
      const RunResult killed = h.run(a.keys + "xk", {k.env});
      EXPECT_EQ(killed.signal, SIGKILL);
      ASSERT_EQ(h.run("xk").exit_status, 0);
      EXPECT_EQ(h.store(a.store).size(), before.size() + (k.record_kept ? 1024 : 0));
      const std::string names = events(h.dir.path());
      EXPECT_TRUE(names.ends_with(k.after)) << names;
      const RunResult verified = verify(h.dir.path());
      EXPECT_EQ(verified.exit_status, 0) << verified.err;
    }
  }
}

// A store that cannot be read at one start (a directory stands in its
// place) is checked at the next start from the last size that was read,
// not named again whole.
TEST(HonestHistories, AStoreUnreadableAtOneStartIsComparedWithTheLastSizeRead) {
  History h;
  const std::string path = h.dir.path() + "/certif.bin";
  ASSERT_EQ(::rename(path.c_str(), (path + ".away").c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  EXPECT_EQ(h.run("xk").exit_status, 0);
  ASSERT_EQ(::rmdir(path.c_str()), 0);
  ASSERT_EQ(::rename((path + ".away").c_str(), path.c_str()), 0);
  EXPECT_EQ(h.run("8bank.txt\r000002\rd\rY92\r1230\r" + kPass + "\rkxk").exit_status, 0);
  EXPECT_EQ(h.run("xk").exit_status, 0);
  EXPECT_EQ(events(h.dir.path()).find("found"), std::string::npos);
  const RunResult verified = verify(h.dir.path());
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
  EXPECT_EQ(verified.err, "");
}

// Several instances at once, for a few rounds: each signs, revokes,
// creates a key, exports or only starts, some are killed at random moments
// and some journal syncs fail (one in eight). After every round a start,
// then --verify-journal, which must pass: the first record of a new store
// included, which an instance's start once undercounted.
TEST(HonestHistories, SeveralInstancesKilledAndFailingVerifyAfterEveryRound) {
  ScratchDir dir;
  set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir.path());
  write_file(dir.path() + "/bank.txt", text_key_file(issuer_key(512)));
  ASSERT_EQ(run_to_end(dir.path(), "xk").exit_status, 0);
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> moment(0, 400);
  std::bernoulli_distribution killing(0.3);
  // How many kills land depends on the machine's speed (an instance may
  // have finished before its moment came): the plan must send some, and
  // the rounds must verify whatever landed.
  int sent = 0;
  int killed = 0;
  int serial = 0x10;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::string r = hex2(round);
    std::vector<std::string> scripts = {
        "8bank.txt\r0000" + hex2(serial) + "\rd\rY92\r1230\r" + kPass + "\rkxk",
        "8bank.txt\r0000" + hex2(serial + 1) + "\rd\rY92\r1230\r" + kPass + "\rkxk",
        "R0000" + hex2(serial - 2) + "\r5\rY" + kPass + "\rkxk",
        "2" + hex2(0x10 + round) + "\r512\r1230\r3\r1\r" + kPass + "\r" + kPass + "\rYkxk",
        "4keys" + r + ".txt\rk" "Llist" + r + ".txt\rkxk",
        "xk",
    };
    serial += 2;
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_before = asan != nullptr ? asan : "";
    ::setenv("ASAN_OPTIONS", (asan_before.empty() ? "" : asan_before + ":").append(kPreloadAsanOptions).c_str(), 1);
    ::setenv("LD_PRELOAD", SIGIL_FAILING_FDATASYNC, 1);
    ::setenv("SIGIL_FAIL_FDATASYNC_ONE_IN", "8", 1);
    std::vector<int> pids;
    for (const std::string& keys : scripts) pids.push_back(start_binary(dir.path(), keys));
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("SIGIL_FAIL_FDATASYNC_ONE_IN");
    if (asan != nullptr) {
      ::setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
    } else {
      ::unsetenv("ASAN_OPTIONS");
    }
    for (int pid : pids) {
      if (!killing(random)) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
      ::kill(pid, SIGKILL);
      ++sent;
    }
    for (int pid : pids) killed += wait_binary(pid).signal == SIGKILL ? 1 : 0;
    ASSERT_EQ(run_to_end(dir.path(), "xk").exit_status, 0);
    const RunResult verified = verify(dir.path());
    ASSERT_EQ(verified.exit_status, 0) << verified.err;
  }
  EXPECT_GE(sent, 3);
  RecordProperty("kills_landed", killed);
}

}  // namespace
