// The minutes of a ceremony run by the real program: a key created with two
// custodians, a certificate signed after a passphrase not recognized, a key
// refused, a certificate exported and revoked, a cancellation. The text
// minutes are compared whole with a text built here from the journal's own
// times (read by python3's json module) and from digests made here of the
// files; the HTML minutes are printed to PDF by headless Chromium and read
// back by pdftotext, and every figure an auditor checks must be there.
// The fault paths: no journal, no entry in the range, bad options, and a
// journal whose chain is broken.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/minutes_expected.h"
#include "app/structured_output.h"
#include "base/installation.h"
#include "crypto/sha256.h"
#include "keystore/ca_key_record.h"
#include "support/ca_key_fixtures.h"
#include "support/hex.h"
#include "support/issuer_fixtures.h"
#include "support/run_binary.h"
#include "support/scripted_terminal.h"
#include "support/weak_key_fixtures.h"

namespace {

const std::vector<std::string> kArgs = {"--rid", "A000000999"};
const std::string kFirst = "first of key 93";
const std::string kSecond = "second of key 93";
const std::string kWrong = "not a passphrase";

std::string digest_of(const std::string& bytes) {
  const Sha256Digest d = sha256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::string hex = hex_of(d.data(), d.size());
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
  return hex;
}

// Prints "seq time" for each entry, then the common rid, user, host, version.
const char* const kTimes = R"PY(
import json, sys
for raw in open(sys.argv[1], "rb").read().split(b"\n")[:-1]:
    entry = json.loads(raw)
    print(entry["seq"], entry["time"])
print(entry["user"], entry["host"], entry["version"])
)PY";

// even_modulus is a sound modulus made even: the key the ceremony refuses.
ByteVec even_modulus() {
  ByteVec even = weak_key_fixtures().sound_512;
  if (!even.empty()) even.back() &= 0xFE;
  return even;
}

class MinutesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
    write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir_.path());
  }
  std::string file(const std::string& name) { return read_file(dir_.path() + "/" + name); }
  RunResult minutes(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"minutes"};
    all.insert(all.end(), args.begin(), args.end());
    return run_sigilmaker(dir_.path(), all, "");
  }
  // ceremony runs one menu session of every kind of operation.
  void ceremony() {
    write_file(dir_.path() + "/bank.txt", text_key_file(issuer_key(512)));
    write_file(dir_.path() + "/weak.txt", "BIN 476173\nMOD " + hex_of(even_modulus()) + "\nEXP 03\n");
    const RunResult r = run_sigilmaker(
        dir_.path(), kArgs,
        "293\r512\r1230\r3\r2\r" + kFirst + "\r" + kFirst + "\r" + kSecond + "\r" + kSecond + "\rY "  // key 93
        "8bank.txt\r000002\rd\rY93\r1230\r" + kWrong + "\r" + kFirst + "\r" + kSecond + "\r "     // signed
        "8weak.txt\r "                                                                            // refused
        "9000002\r\r "                                                                            // exported
        "R000002\r3\rY" + kFirst + "\r" + kSecond + "\r "                                         // revoked
        "294\r\x1b "                                                                              // cancelled
        "x ");
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  ScratchDir dir_;
};

// fill replaces each {name} in text by its value.
std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string key = "{" + name + "}";
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  EXPECT_EQ(text.find("{"), std::string::npos) << "a placeholder left: " << text.substr(text.find("{"), 20);
  return text;
}

// The whole text of the minutes of the ceremony, from independent figures.
const char* const kCeremonyText =
    "MINUTES OF A CEREMONY\n"
    "=====================\n"
    "\n"
    "Installation RID    A000000999\n"
    "Host                {host}\n"
    "User                {user}\n"
    "Program version     {version}\n"
    "Entries             2 to 10 (9 entries)\n"
    "First entry         2, {t2}, start\n"
    "Last entry          10, {t10}, exit\n"
    "Head before         journal entry 1, head\n"
    "                    {line1}\n"
    "Head after          journal entry 10, head\n"
    "                    {line10}\n"
    "Journal verdict     the whole journal holds: every line an entry, the chain unbroken,\n"
    "                    every record of the stores accounted for\n"
    "                    journal.log: 10 entries, head\n"
    "                    {line10}\n"
    "                    cak.bin: 2 records, certif.bin: 1 record, revoked.bin: 1 record\n"
    "\n"
    "OPERATIONS\n"
    "----------\n"
    "\n"
    "     2  {t2}  Program started\n"
    "        PKCS#11 module          none\n"
    "        store                   cak.bin, size 1024\n"
    "        store                   certif.bin, size 0\n"
    "        store                   revoked.bin, size 0\n"
    "\n"
    "     3  {t3}  CA key created\n"
    "        CA key index            93\n"
    "        key length (bits)       512\n"
    "        public exponent         3\n"
    "        expiry (MMYY)           1230\n"
    "        custodians              2, every one needed at each use\n"
    "        held in                 file\n"
    "        CAPK checksum           {checksum93}\n"
    "        store                   cak.bin\n"
    "        record offset           1024\n"
    "        record SHA-256          {key93}\n"
    "\n"
    "     4  {t4}  Passphrase not recognized\n"
    "        CA key index            93\n"
    "        custodian               1\n"
    "\n"
    "     5  {t5}  Certificate signed\n"
    "        request file            bank.txt\n"
    "        request file SHA-256    {bank}\n"
    "        issuer identifier       476173FF\n"
    "        issuer key bits         512\n"
    "        issuer modulus SHA-256  {modulus}\n"
    "        warnings accepted       none\n"
    "        serial number           000002\n"
    "        CA key index            93\n"
    "        expiry (MMYY)           1230\n"
    "        store                   certif.bin\n"
    "        record offset           0\n"
    "        record SHA-256          {certificate}\n"
    "\n"
    "     6  {t6}  Issuer key refused: not done, input_file_invalid (15)\n"
    "        request file            weak.txt\n"
    "        request file SHA-256    {weak}\n"
    "        issuer identifier       476173FF\n"
    "        issuer key bits         512\n"
    "        issuer modulus SHA-256  {even}\n"
    "        reason                  even modulus\n"
    "\n"
    "     7  {t7}  Certificate exported\n"
    "        serial number           000002\n"
    "        file                    exp000002.TXT\n"
    "        SHA-256                 {txt}\n"
    "        file                    exp000002.XML\n"
    "        SHA-256                 {xml}\n"
    "\n"
    "     8  {t8}  Certificate revoked\n"
    "        serial number           000002\n"
    "        CA key index            93\n"
    "        reason                  issued_in_error\n"
    "        date (YYYYMMDD)         {date}\n"
    "        store                   revoked.bin\n"
    "        record offset           0\n"
    "        record SHA-256          {revocation}\n"
    "\n"
    "     9  {t9}  CA key created: not done, cancelled (2)\n"
    "        CA key index            94\n"
    "        cancelled at            Key length, in bits (512 -> 1984)\n"
    "\n"
    "    10  {t10}  Program ended\n"
    "\n";

class MinutesCeremony : public MinutesE2e {
 protected:
  void SetUp() override {
    MinutesE2e::SetUp();
    ceremony();
    // The figures, each from its own file: the journal's times and common
    // fields through python3's json, the digests made here.
    bool ok = false;
    const std::string times = structured_output_detail::run_python(kTimes, file("journal.log"), ok);
    ASSERT_TRUE(ok) << times;
    std::vector<std::string> lines = structured_output_detail::split(times, '\n');
    ASSERT_EQ(lines.size(), 12u) << times;
    for (std::size_t i = 0; i < 10; ++i) figures_["t" + std::to_string(i + 1)] = lines[i].substr(lines[i].find(' ') + 1);
    const std::vector<std::string> common = structured_output_detail::split(lines[10], ' ');
    ASSERT_EQ(common.size(), 3u);
    figures_["user"] = common[0];
    figures_["host"] = common[1];
    figures_["version"] = common[2];
    const std::vector<std::string> journal = structured_output_detail::split(file("journal.log"), '\n');
    figures_["line1"] = digest_of(journal[0]);
    figures_["line10"] = digest_of(journal[9]);
    const std::string cak = file("cak.bin");
    ASSERT_EQ(cak.size(), 2048u);
    figures_["key93"] = digest_of(cak.substr(1024));
    figures_["checksum93"] = hex_of(reinterpret_cast<const std::uint8_t*>(cak.data()) + 1024 + ca_key::kChecksum, 20);
    figures_["bank"] = digest_of(file("bank.txt"));
    const IssuerKey& issuer = issuer_key(512);
    figures_["modulus"] = digest_of(std::string(issuer.modulus.begin(), issuer.modulus.end()));
    figures_["certificate"] = digest_of(file("certif.bin"));
    figures_["weak"] = digest_of(file("weak.txt"));
    const ByteVec even = even_modulus();
    figures_["even"] = digest_of(std::string(even.begin(), even.end()));
    figures_["txt"] = digest_of(file("exp000002.TXT"));
    figures_["xml"] = digest_of(file("exp000002.XML"));
    const std::string revoked = file("revoked.bin");
    ASSERT_EQ(revoked.size(), 1024u);
    figures_["date"] = revoked.substr(10, 8);
    figures_["revocation"] = digest_of(revoked);
  }
  std::map<std::string, std::string> figures_;
};

// The default range is the ceremony's run, from its start entry; the
// custodians who took part sign after the administrator and the witness.
TEST_F(MinutesCeremony, TextComparedWhole) {
  const RunResult r = minutes({});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, fill(kCeremonyText, figures_) + minutes_closing(10, figures_["line10"]) +
                       minutes_signer("Ceremony administrator") +
                       minutes_signer("Witness") + minutes_signer("Custodian #1 of CA key 93") +
                       minutes_signer("Custodian #2 of CA key 93"));
  // The minutes read only: the journal is as the ceremony left it.
  const std::string journal = file("journal.log");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 10);
  EXPECT_EQ(digest_of(structured_output_detail::split(journal, '\n')[9]), figures_["line10"]);
}

// The page printed by a real browser: every figure an auditor checks is on
// the paper, pages are numbered, and the page needs nothing outside it.
TEST_F(MinutesCeremony, HtmlPrintedByChromium) {
  const RunResult r = minutes({"--format", "html"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const char* outside : {"<script", "src=", "href=", "url(", "@import", "<link", "<img"})
    EXPECT_EQ(r.out.find(outside), std::string::npos) << outside;
  EXPECT_EQ(r.out.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_EQ(r.out.substr(r.out.size() - 8), "</html>\n");

  write_file(dir_.path() + "/minutes.html", r.out);
  const std::string profile = dir_.path() + "/chromium";
  const std::string command =
      "cd '" + dir_.path() + "' && env -i PATH=/usr/bin:/bin HOME='" + profile +
      "' DBUS_SESSION_BUS_ADDRESS=disabled: timeout 120 chromium --headless --no-sandbox --disable-gpu "
      "--no-first-run --user-data-dir='" + profile + "' --no-pdf-header-footer --print-to-pdf=minutes.pdf "
      "file://" + dir_.path() + "/minutes.html >chromium.log 2>&1 && pdftotext -layout minutes.pdf minutes.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << file("chromium.log");
  const std::string paper = file("minutes.txt");
  for (const char* name : {"line1", "line10", "key93", "checksum93", "bank", "modulus", "certificate", "weak", "even",
                           "txt", "xml", "revocation", "date", "t2", "t10", "host"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(paper.find(figures_[name]), std::string::npos);
  }
  for (const char* words : {"Minutes of a ceremony", "serial number", "000002", "exp000002.TXT", "476173FF",
                            "A000000999", "even modulus", "Key length, in bits (512 -> 1984)",
                            "Ceremony administrator", "Witness", "Custodian #1 of CA key 93",
                            "Custodian #2 of CA key 93", "Page 1 of ", "journal entry 10, head"}) {
    SCOPED_TRACE(words);
    EXPECT_NE(paper.find(words), std::string::npos);
  }
}

// --from, --to and --since choose the entries; what cannot be a range is a
// usage error, and a range that holds no entry writes nothing.
TEST_F(MinutesCeremony, Ranges) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* entries;  // the heading's line, or the error line
  } cases[] = {
      {{"--from", "3", "--to", "4"}, 0, "Entries             3 to 4 (2 entries)\n"},
      {{"--from", "9"}, 0, "Entries             9 to 10 (2 entries)\n"},
      {{"--to", "5"}, 0, "Entries             2 to 5 (4 entries)\n"},
      {{"--to", "1"}, 0, "Entries             1 to 1 (1 entry)\n"},
      {{"--since", "2000-02-29"}, 0, "Entries             1 to 10 (10 entries)\n"},
      {{"--since", "2000-01-01", "--to", "2"}, 0, "Entries             1 to 2 (2 entries)\n"},
      {{"--from", "11"}, 1,
       "sigilmaker: minutes: journal.log holds no entry in the range asked (its entries run from 1 to 10)\n"},
      {{"--since", "2999-01-01"}, 1,
       "sigilmaker: minutes: journal.log holds no entry written on or after the --since date\n"},
      {{"--from", "0"}, 2,
       "sigilmaker: minutes: --from takes an entry's seq (a number from 1), not \"0\"; see sigilmaker minutes --help\n"},
      {{"--to", "1e3"}, 2,
       "sigilmaker: minutes: --to takes an entry's seq (a number from 1), not \"1e3\"; see sigilmaker minutes "
       "--help\n"},
      {{"--from", "5", "--to", "3"}, 2,
       "sigilmaker: minutes: --to must not come before --from, not \"3\"; see sigilmaker minutes --help\n"},
      {{"--since", "2026-02-29"}, 2,
       "sigilmaker: minutes: --since takes a date YYYY-MM-DD, not \"2026-02-29\"; see sigilmaker minutes --help\n"},
      {{"--since", "20260101"}, 2,
       "sigilmaker: minutes: --since takes a date YYYY-MM-DD, not \"20260101\"; see sigilmaker minutes --help\n"},
      {{"--from", "2", "--since", "2026-01-01"}, 2,
       "sigilmaker: minutes: --since does not go with --from; give one of them, not \"2026-01-01\"; see sigilmaker "
       "minutes --help\n"},
      {{"--format", "json"}, 2,
       "sigilmaker: minutes: --format is text or html, not \"json\"; see sigilmaker minutes --help\n"},
      {{"--head", "00"}, 2, "sigilmaker: minutes: unknown option \"--head\"; see sigilmaker minutes --help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult r = minutes(c.args);
    EXPECT_EQ(r.exit_status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find(c.entries), std::string::npos) << r.out.substr(0, 400);
    } else {
      EXPECT_EQ(r.err, c.entries);
      EXPECT_EQ(r.out, "");
    }
  }
}

// A journal changed behind the program's back: the minutes are written all
// the same, row by row as the journal now reads, with the verifier's faults
// in the verdict and status 1; a line that is no entry has its own row.
TEST_F(MinutesCeremony, BrokenChainInTheVerdict) {
  std::string journal = file("journal.log");
  const std::size_t at = journal.find("\"custodian\":1");
  ASSERT_NE(at, std::string::npos);
  journal[at + 12] = '2';
  const std::size_t line7 = journal.find("{\"seq\":7,");
  journal.insert(line7, "not an entry\n");
  write_file(dir_.path() + "/journal.log", journal);

  const RunResult r = minutes({"--from", "4", "--to", "7"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(r.err, "sigilmaker: minutes: the verifier finds faults in journal.log; the minutes' verdict names them\n");
  const std::size_t verdict = r.out.find("Journal verdict");
  const std::size_t operations = r.out.find("\nOPERATIONS\n");
  ASSERT_NE(verdict, std::string::npos);
  EXPECT_EQ(r.out.substr(verdict, operations - verdict),
            "Journal verdict     FAULTS FOUND in the whole journal by sigilmaker --verify-journal:\n"
            "                    journal.log line 5: prev is not the SHA-256 of the entry before\n"
            "                    journal.log line 7: not an entry (offset " +
                std::to_string(line7) +
                "), and the entry after it does\n"
                "                    not name it as torn\n"
                "                    journal.log: 10 entries, head\n"
                "                    " +
                digest_of(structured_output_detail::split(journal, '\n')[10]) +
                "\n"
                "                    cak.bin: 2 records, certif.bin: 1 record, revoked.bin: 1 record\n");
  EXPECT_NE(r.out.find("        CA key index            93\n        custodian               2\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n\n        LINE 7 OF journal.log IS NO ENTRY (12 bytes)\n\n     7  "), std::string::npos);
}

// No journal, one that is not a file, one without entries: nothing is
// written but the line that says why.
TEST(Minutes, NoJournalToRead) {
  ScratchDir dir;
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    const char* err;
  } cases[] = {
      {"absent", [](const std::string&) {}, "sigilmaker: minutes: journal.log is not in the working directory\n"},
      {"a directory", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
       "sigilmaker: minutes: journal.log cannot be read: it is not a regular file, or this user may not read it\n"},
      {"empty", [](const std::string& path) { write_file(path, ""); },
       "sigilmaker: minutes: journal.log holds no entry\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir here;
    c.make(here.path() + "/journal.log");
    const RunResult r = run_sigilmaker(here.path(), {"minutes", "--format", "html"}, "");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
