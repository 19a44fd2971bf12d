// The journal of the real program: every operation of the menu, every
// passphrase not recognized, each start and exit, read back by python3's
// json module and compared field by field with what the stores, the files
// and the fixtures hold; the chain checked by hashlib; no secret anywhere
// in it; and the verifier content with the result.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/structured_output.h"
#include "base/installation.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "keystore/ca_key_record.h"
#include "support/ca_key_fixtures.h"
#include "support/hex.h"
#include "support/issuer_fixtures.h"
#include "support/run_binary.h"
#include "support/scratch_process.h"
#include "support/scripted_terminal.h"
#include "support/weak_key_fixtures.h"

namespace {

const std::vector<std::string> kArgs = {"--rid", "A000000999"};
const std::string kPass = "first custodian";  // of the fixture key 92
const std::string kWrongPass = "not the passphrase";
const std::string kNewPass = "custodian of 93";

// Reads every entry: checks the common fields, seq, the chain and the
// order of the members, then prints one line per entry: event, result
// name and number, and the entry's own members as compact JSON.
const char* const kReadJournal = R"PY(
import hashlib, json, re, sys
data = open(sys.argv[1], "rb").read()
assert data.endswith(b"\n"), "the journal ends inside a line"
prev = "0" * 64
common = ["seq", "time", "event", "result", "rid", "user", "host", "pid", "version"]
seen = set()
for number, raw in enumerate(data[:-1].split(b"\n"), 1):
    assert all(32 <= b < 127 for b in raw), "not printable ASCII: line %d" % number
    entry = json.loads(raw.decode("ascii"))
    names = list(entry)
    assert names[:9] == common and names[-1] == "prev", names
    assert entry["seq"] == number, (number, entry["seq"])
    assert entry["prev"] == prev, ("prev", number)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", entry["time"]), entry["time"]
    assert isinstance(entry["pid"], int) and entry["pid"] > 0
    assert list(entry["result"]) == ["name", "code"]
    seen.add((entry["rid"], entry["user"], entry["host"], entry["version"]))
    prev = hashlib.sha256(raw).hexdigest()
    own = {name: entry[name] for name in names[9:-1]}
    print(entry["event"], entry["result"]["name"], entry["result"]["code"], json.dumps(own, separators=(",", ":")))
for rid, user, host, version in sorted(seen):
    print("common", rid, user, host, version)
)PY";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string digest_of(const std::string& bytes) {
  const Sha256Digest d = sha256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return lower(hex_of(d.data(), d.size()));
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

class JournalE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
    write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir_.path());
  }
  RunResult run(const std::string& keys) {
    RunResult r = run_sigilmaker(dir_.path(), kArgs, keys);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.head_line, "");
    return r;
  }
  std::string file(const std::string& name) { return read_file(dir_.path() + "/" + name); }
  std::size_t journal_entry_count() {
    const std::string journal = file("journal.log");
    return static_cast<std::size_t>(std::count(journal.begin(), journal.end(), '\n'));
  }
  // entries reads the journal back: one line per entry, then the common fields.
  std::vector<std::string> entries() {
    bool ok = false;
    const std::string output = structured_output_detail::run_python(kReadJournal, file("journal.log"), ok);
    EXPECT_TRUE(ok) << output;
    std::vector<std::string> lines = structured_output_detail::split(output, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  ScratchDir dir_;
};

// One run of each operation, each its own start and exit, in one directory:
// the whole journal, entry by entry.
TEST_F(JournalE2e, EveryOperationLeavesItsEntry) {
  const IssuerKey& issuer = issuer_key(512);
  write_file(dir_.path() + "/bank.txt", text_key_file(issuer));
  ByteVec even = weak_key_fixtures().sound_512;
  even.back() &= 0xFE;
  const std::string weak_file = "BIN 476173\nMOD " + hex_of(even) + "\nEXP 03\n";
  write_file(dir_.path() + "/weak.txt", weak_file);
  const std::string cak_before = file("cak.bin");

  // Verification with one wrong passphrase first.
  run("392\r" + kWrongPass + "\r" + kPass + "\r x ");
  // A new key.
  run("293\r512\r1230\r3\r1\r" + kNewPass + "\r" + kNewPass + "\rY x ");
  // A certificate, and a key refused.
  run("8bank.txt\r000002\rd\rY92\r1230\r" + kPass + "\r 8weak.txt\r x ");
  // The listings, both exports, a cancellation.
  run("1 7 4keys.txt\r 9000002\r\r 294\r\x1b x ");

  const std::string cak = file("cak.bin");
  const std::string certif = file("certif.bin");
  ASSERT_EQ(cak.size(), 2048u);
  ASSERT_EQ(certif.size(), 1024u);
  const std::string key93 = cak.substr(1024);
  const std::string checksum93 = hex_of(reinterpret_cast<const std::uint8_t*>(key93.data()) + ca_key::kChecksum, 20);
  const std::string issuer_modulus = digest_of(std::string(issuer.modulus.begin(), issuer.modulus.end()));
  const std::string even_modulus = digest_of(std::string(even.begin(), even.end()));

  const std::string start = "start success 0 {\"pkcs11_module\":\"none\",\"stores\":[{\"store\":\"cak.bin\",\"size\":";
  const std::vector<std::string> want = {
      "journal_opened success 0 {\"stores\":[{\"store\":\"cak.bin\",\"size\":1024,\"records\":1,\"record_sha256\":[" +
          quoted(digest_of(cak_before)) +
          "]},{\"store\":\"certif.bin\",\"size\":0,\"records\":0,\"record_sha256\":[]},{\"store\":\"revoked.bin\",\"size\":0,\"records\":0,\"record_sha256\":[]}]}",
      start + "1024},{\"store\":\"certif.bin\",\"size\":0},{\"store\":\"revoked.bin\",\"size\":0}]}",
      "passphrase_rejected success 0 {\"index\":\"92\",\"custodian\":1}",
      "verify_ca_key success 0 {\"index\":\"92\"}",
      "exit success 0 {}",
      start + "1024},{\"store\":\"certif.bin\",\"size\":0},{\"store\":\"revoked.bin\",\"size\":0}]}",
      // Seq 7, durable before the record.
      "intent success 0 {\"operation\":\"create_ca_key\",\"store\":\"cak.bin\",\"offset\":1024,\"record_sha256\":" +
          quoted(digest_of(key93)) + "}",
      "create_ca_key success 0 {\"index\":\"93\",\"bits\":512,\"exponent\":3,\"expiry\":\"1230\",\"custodians\":1,"
      "\"held\":\"file\",\"capk_checksum\":\"" +
          checksum93 + "\",\"store\":\"cak.bin\",\"offset\":1024,\"record_sha256\":" + quoted(digest_of(key93)) +
          ",\"intent\":7}",
      "exit success 0 {}",
      start + "2048},{\"store\":\"certif.bin\",\"size\":0},{\"store\":\"revoked.bin\",\"size\":0}]}",
      // Seq 11.
      "intent success 0 {\"operation\":\"sign_certificate\",\"store\":\"certif.bin\",\"offset\":0,\"record_sha256\":" +
          quoted(digest_of(certif)) + "}",
      "sign_certificate success 0 {\"file\":\"bank.txt\",\"file_sha256\":" + quoted(digest_of(file("bank.txt"))) +
          ",\"issuer\":\"476173FF\",\"issuer_bits\":512,\"issuer_modulus_sha256\":" + quoted(issuer_modulus) +
          ",\"warnings\":[],\"serial\":\"000002\",\"index\":\"92\",\"expiry\":\"1230\",\"store\":\"certif.bin\","
          "\"offset\":0,\"record_sha256\":" +
          quoted(digest_of(certif)) + ",\"intent\":11}",
      "issuer_key_refused input_file_invalid 15 {\"file\":\"weak.txt\",\"file_sha256\":" + quoted(digest_of(weak_file)) +
          ",\"issuer\":\"476173FF\",\"issuer_bits\":512,\"issuer_modulus_sha256\":" + quoted(even_modulus) +
          ",\"reason\":\"even modulus\"}",
      "exit success 0 {}",
      start + "2048},{\"store\":\"certif.bin\",\"size\":1024},{\"store\":\"revoked.bin\",\"size\":0}]}",
      "list_ca_keys success 0 {\"count\":2}",
      "list_certificates success 0 {\"count\":1}",
      "export_ca_public_keys success 0 {\"count\":2,\"files\":[{\"name\":\"keys.txt\",\"sha256\":" +
          quoted(digest_of(file("keys.txt"))) + "}]}",
      "export_certificate success 0 {\"serial\":\"000002\",\"files\":[{\"name\":\"exp000002.TXT\",\"sha256\":" +
          quoted(digest_of(file("exp000002.TXT"))) + "},{\"name\":\"exp000002.XML\",\"sha256\":" +
          quoted(digest_of(file("exp000002.XML"))) + "}]}",
      "create_ca_key cancelled 2 {\"index\":\"94\",\"question\":\"Key length, in bits (512 -> 1984)\"}",
      "exit success 0 {}",
  };
  std::vector<std::string> got = entries();
  ASSERT_GE(got.size(), want.size() + 1);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "entry " << i + 1;
  // One set of common fields in all of them: this user, this host.
  const passwd* user = getpwuid(getuid());
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(got.back(), "common A000000999 " + std::string(user->pw_name) + " " + host + " " + SIGIL_PACKAGE_VERSION);
  EXPECT_EQ(got.size(), want.size() + 1);

  // The verifier accounts for every record and agrees with the head line;
  // its summary counts every store.
  const RunResult verified = run_sigilmaker(dir_.path(), {"--verify-journal"}, "");
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
  EXPECT_EQ(verified.out.substr(verified.out.find('\n') + 1),
            "cak.bin: 2 records, certif.bin: 1 record, revoked.bin: 0 records\n");
}

// The subcommands journal what they list and export as the menu does: each
// run its start (naming the command), its operation's entry, its exit; the
// exports' entries name each file with the SHA-256 that standard output
// printed, and the verifier passes after them.
TEST_F(JournalE2e, SubcommandsJournalTheirListingsAndExports) {
  write_file(dir_.path() + "/bank.txt", text_key_file(issuer_key(512)));
  run("8bank.txt\r000002\rd\rY92\r1230\r" + kPass + "\r x ");
  const std::size_t before = journal_entry_count();

  struct Step {
    std::vector<std::string> args;
    int status;
    std::string entry;  // the operation's entry; the files' digests are added below
  };
  const std::vector<Step> steps = {
      {{"keys", "--rid", "A000000999"}, 0, "list_ca_keys success 0 {\"count\":1}"},
      {{"certificates"}, 0, "list_certificates success 0 {\"count\":1}"},
      {{"certificates", "--serial", "ABCDEF"}, 0, "list_certificates success 0 {\"count\":0}"},
      {{"revocations"}, 0, "list_revocations success 0 {\"count\":0}"},
      {{"report", "expiry"}, 0, "report_expiry success 0 {\"count\":0}"},
      {{"export-keys", "keys.txt", "--rid", "A000000999"}, 0,
       "export_ca_public_keys success 0 {\"count\":1,\"files\":[{\"name\":\"keys.txt\",\"sha256\":"},
      {{"export-certificate", "000002", "--rid", "A000000999"}, 0,
       "export_certificate success 0 {\"serial\":\"000002\",\"files\":[{\"name\":\"exp000002.TXT\",\"sha256\":"},
      {{"export-certificate", "000002", "--rid", "A000000999"}, 1,
       "export_certificate file_exists 9 {\"serial\":\"000002\"}"},
      {{"export-revocations", "list.txt"}, 0,
       "export_revocation_list success 0 {\"count\":0,\"files\":[{\"name\":\"list.txt\",\"sha256\":"},
  };
  std::vector<std::string> printed;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0]);
    const RunResult r = run_sigilmaker(dir_.path(), step.args, "");
    EXPECT_EQ(r.exit_status, step.status) << r.err;
    printed.push_back(r.out);
  }
  // What each export printed is what its entry holds.
  EXPECT_EQ(printed[5], digest_of(file("keys.txt")) + "  keys.txt\n");
  EXPECT_EQ(printed[6], digest_of(file("exp000002.TXT")) + "  exp000002.TXT\n" + digest_of(file("exp000002.XML")) +
                            "  exp000002.XML\n");
  EXPECT_EQ(printed[8], digest_of(file("list.txt")) + "  list.txt\n");

  const std::vector<std::string> got = entries();
  ASSERT_GE(got.size(), before + 3 * steps.size());
  const std::string stores =
      ",\"stores\":[{\"store\":\"cak.bin\",\"size\":1024},{\"store\":\"certif.bin\",\"size\":1024},"
      "{\"store\":\"revoked.bin\",\"size\":0}]}";
  const std::string files[] = {"", "", "", "", "",
                               quoted(digest_of(file("keys.txt"))) + "}]}",
                               quoted(digest_of(file("exp000002.TXT"))) +
                                   "},{\"name\":\"exp000002.XML\",\"sha256\":" +
                                   quoted(digest_of(file("exp000002.XML"))) + "}]}",
                               "", quoted(digest_of(file("list.txt"))) + "}]}"};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].args[0]);
    EXPECT_EQ(got[before + 3 * i], "start success 0 {\"command\":\"" + steps[i].args[0] + "\"" + stores);
    EXPECT_EQ(got[before + 3 * i + 1], steps[i].entry + files[i]);
    EXPECT_EQ(got[before + 3 * i + 2], "exit success 0 {}");
  }
  const RunResult verified = run_sigilmaker(dir_.path(), {"--verify-journal"}, "");
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
}

// An export whose entry the journal cannot take is taken back, as the
// menu's are: a real file-size limit lets the run's start entry and the
// file in, and not the entry naming the file.
TEST_F(JournalE2e, SubcommandExportTakenBackWhenTheJournalIsFull) {
  const std::vector<std::string> args = {"export-keys", "first.txt", "--rid", "A000000999"};
  ASSERT_EQ(run_sigilmaker(dir_.path(), args, "").exit_status, 0);
  const std::string journal = file("journal.log");
  const std::size_t start = journal.rfind("{\"seq\"", journal.rfind("\"event\":\"start\""));
  const std::size_t start_line = journal.find('\n', start) + 1 - start;

  RunResult r;
  {
    // Room for the start entry (and a longer process id), not for the next.
    FileSizeLimit guard(journal.size() + start_line + 40, SIG_DFL);
    ASSERT_TRUE(guard.ok());
    r = run_sigilmaker(dir_.path(), {"export-keys", "second.txt", "--rid", "A000000999"}, "");
  }
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("sigilmaker: export-keys: the journal journal.log cannot take this run's entry; nothing was "
                        "written\n", 0), 0u) << r.err;
  EXPECT_FALSE(file_present(dir_.path() + "/second.txt"));
  const std::string after = file("journal.log");
  EXPECT_EQ(after.substr(0, journal.size()), journal);
  EXPECT_EQ(after.back(), '\n');
  EXPECT_EQ(after.find("second.txt"), std::string::npos);
}

// Nothing typed in secret reaches the journal in any form: the passphrases
// as text, their SHA-1 digests (what the custody key is made of) in hex of
// either case, or the digests' bytes themselves.
TEST_F(JournalE2e, NoSecretInAnyForm) {
  run("392\r" + kWrongPass + "\r" + kPass + "\r 293\r512\r1230\r3\r1\r" + kNewPass + "\r" + kNewPass + "\rY x ");
  const std::string journal = file("journal.log");
  ASSERT_NE(journal.find("create_ca_key"), std::string::npos);
  for (const std::string& secret : {kPass, kWrongPass, kNewPass}) {
    SCOPED_TRACE(secret);
    std::uint8_t digest[kSha1Size];
    sha1(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size(), digest);
    const std::string hex = hex_of(digest, kSha1Size);
    for (const std::string& form : {secret, hex, lower(hex), std::string(digest, digest + kSha1Size)}) {
      EXPECT_EQ(journal.find(form), std::string::npos);
    }
  }
}

}  // namespace
