// The subcommands through the real binary, with standard input closed (they
// never ask and never need a terminal): the registers read back by python3's
// JSON and CSV parsers and compared with the fixtures' records, the RID from
// each of its three places, the exports compared byte for byte with the
// files that menu options 4 and 9 write in the same directory, damaged and
// absent stores, usage errors, --help, the expiry report's status; and the
// bash completion script, syntax-checked and run through compgen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_fixtures.h"
#include "app/commands.h"
#include "certstore/export_expected.h"
#include "support/expected_ca_keys.h"
#include "support/run_binary.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// Used as it stands for menu runs, and through with_rid for subcommands.
const std::vector<std::string> kRidArgs = {"--rid", "A000000999"};

// The empty string is the typed input, so a command that waited for an answer would get none. Each
// entry of env has the form NAME=value, which lets a test supply the RID without an option.
RunResult run_command(const ScratchDir& dir, std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  return run_sigilmaker(dir.path(), args, "", env);
}

// The RID goes after the command's own words: {"export-keys", "command.txt"} becomes export-keys
// command.txt --rid A000000999. This relies on options being accepted after positional arguments.
// The list is taken by value, so the caller's copy stays as it was.
std::vector<std::string> with_rid(std::vector<std::string> args) {
  args.insert(args.end(), kRidArgs.begin(), kRidArgs.end());
  return args;
}

// The RID from the option, the environment or sigilmaker.conf: the same listing.
TEST(Subcommands, KeysAsJsonWithTheRidFromEachPlace) {
  // The scratch directory has to exist before any store is written, because the stores are written
  // under relative names while the program runs in dir.path().
  ScratchDir dir;
  KeyStore keys;
  // Three records go in and two are expected out, in store order: 92, which is valid, and 50,
  // which is not. The record not in use appears neither in the listing nor in the journal's count.
  write_ca_store({keys.good, keys.unused, keys.bad});
  const RunResult by_option = run_command(dir, {"keys", "--format", "json", "--rid", "A000000999"});
  const RunResult by_environment = run_command(dir, {"keys", "--format=json"}, {"SIGILMAKER_RID=A000000999"});
  // Written only after the first two runs, so that neither of them can have found its RID here.
  write_file("sigilmaker.conf", "# installation\nrid = A000000999\n");
  const RunResult by_file = run_command(dir, {"keys", "--format", "json"});

  // Each run's journal entry counts the keys listed, not the record not in use.
  const std::string journal = read_file(dir.path() + "/journal.log");
  std::size_t entries = 0;
  // Walks the journal from one list_ca_keys event to the next; starting the next search at + 1
  // keeps the same match from being found again.
  for (std::size_t at = journal.find("\"event\":\"list_ca_keys\""); at != std::string::npos;
       at = journal.find("\"event\":\"list_ca_keys\"", at + 1)) {
    ++entries;
    // The text searched ends at the entry's own line feed, so a count in a later entry cannot
    // satisfy the check. The comma after 2 rules out 20 or 21.
    EXPECT_NE(journal.substr(at, journal.find('\n', at) - at).find("\"count\":2,"), std::string::npos);
  }
  EXPECT_EQ(entries, 3u);
  for (const RunResult* r : {&by_option, &by_environment, &by_file}) {
    // An invalid record is listed with its flag and also named on standard error, and it alone
    // turns the status to 1.
    EXPECT_EQ(r->exit_status, 1);
    EXPECT_EQ(r->err, "sigilmaker: cak.bin: 1 CA key record is not valid (CAPK checksum or key length)\n");
    const ParsedJson doc = parse_json_document(r->out);
    ASSERT_TRUE(doc.ok) << doc.error << r->out;
    // A parsed value is kept as text behind a two-character type mark, so the JSON number 1 reads
    // n:1 and a quoted "1" would not compare equal.
    EXPECT_EQ(doc.top, (ParsedObject{{"format_version", "n:1"}}));
    EXPECT_EQ(doc.records,
              (std::vector<ParsedObject>{expected_key(0x92, 0x92, test_key_512_e3(), 3, "2030-12", 1, true),
                                         expected_key(0x50, 0x92, test_key_512_e3(), 3, "2030-12", 1, false)}));
  }
}

TEST(Subcommands, KeysWithoutRidIsAUsageError) {
  ScratchDir dir;
  KeyStore keys;
  write_ca_store({keys.good});
  const RunResult r = run_command(dir, {"keys"});
  // Status 2 stands for wrong usage, apart from the 1 that reports a problem in the data.
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 can match only at the start, so this checks the message's beginning and
  // leaves its ending free.
  EXPECT_EQ(r.err.rfind("sigilmaker: no installation RID given", 0), 0u) << r.err;
}

// The certificates need no RID: nothing of their listing depends on it.
TEST(Subcommands, CertificatesAsCsvWithoutRid) {
  ScratchDir dir;
  write_certificate_store();
  const RunResult r = run_command(dir, {"certificates", "--format", "csv"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "sigilmaker: certif.bin: 1 certificate record fails its seal\n");
  bool ok = false;
  const auto rows = parse_csv(r.out, ok);
  ASSERT_TRUE(ok) << rows[0][0];
  // One heading row and three records. The check is an ASSERT because the loop below indexes rows
  // 1 to 3.
  ASSERT_EQ(rows.size(), 4u);
  const char* serials[] = {"00012A", "ABCDEF", "000777"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(serials[i]);
    std::vector<std::string> want;
    // The expected record is written for the JSON test, with a two-character type mark before each
    // value. CSV has no types, so the mark is cut off: n:1 would become 1. The pairs must stand in
    // the order of the CSV columns, as the names are not compared.
    for (const auto& [name, value] : expected_certificate(serials[i])) want.push_back(value.substr(2));
    EXPECT_EQ(rows[i + 1], want);
  }

  // A serial in lower case finds the record stored as ABCDEF. The status is 0 although the full
  // listing gave 1, because the record with the failing seal is not among those selected.
  const RunResult one = run_command(dir, {"certificates", "--format", "json", "--serial", "abcdef"});
  EXPECT_EQ(one.exit_status, 0);
  const ParsedJson doc = parse_json_document(one.out);
  ASSERT_TRUE(doc.ok) << doc.error;
  EXPECT_EQ(doc.records, std::vector<ParsedObject>{expected_certificate("ABCDEF")});
}

TEST(Subcommands, AbsentAndDamagedStores) {
  ScratchDir dir;
  // No store has been written yet. An absent one counts as empty: the output is still a complete
  // JSON document, with status 0 and no message.
  const RunResult none = run_command(dir, {"certificates", "--format", "json"});
  EXPECT_EQ(none.exit_status, 0);
  EXPECT_EQ(none.out, "{\"format_version\":1,\"records\":[]}\n");
  EXPECT_EQ(none.err, "");

  // The 14 bytes after the good record are too few to make another one. The record before them is
  // still listed, and the message counts the whole records read, here 1.
  write_file("certif.bin", small_record().bytes() + "partial record");
  // Without --format the listing is the text table.
  const RunResult damaged = run_command(dir, {"certificates"});
  EXPECT_EQ(damaged.exit_status, 1);
  EXPECT_EQ(damaged.out,
            "SERIAL  ISSUER    CA  EXPIRY   BITS  EXPONENT  VALID  REVOKED  REASON                  DESCRIPTION\n"
            "00012A  456789FF  92  2015-12  512   65537     yes    no                               bank\n");
  EXPECT_EQ(damaged.err,
            "sigilmaker: certif.bin is damaged after record 1: it ends inside a record, or a read failed\n");

  // A directory takes the store's name, so the path exists but cannot be read as a store. Unlike a
  // file with its permissions removed, this also works when the tests run as root.
  ASSERT_EQ(::mkdir((dir.path() + "/cak.bin").c_str(), 0700), 0);
  const RunResult unreadable = run_command(dir, with_rid({"keys", "--format", "csv"}));
  EXPECT_EQ(unreadable.exit_status, 1);
  // The heading row is printed even so, which keeps the output well-formed CSV; the failure shows
  // in the status and on standard error.
  EXPECT_EQ(unreadable.out, "index,bits,exponent,expiry,custodians,held,valid,checksum,modulus\r\n");
  EXPECT_EQ(unreadable.err,
            "sigilmaker: cak.bin cannot be read: it is not a regular file, or this user may not read it\n");
}

// Option 4 in the menu and export-keys on the same store: the same bytes.
TEST(Subcommands, ExportKeysWritesWhatOption4Writes) {
  ScratchDir dir;
  KeyStore keys;
  // The invalid key comes first, so the export must skip it and go on to the good one.
  write_ca_store({keys.bad, keys.good});
  // Chooses option 4, gives the file name and Enter, and then passes the pause and leaves with x.
  const RunResult menu = run_sigilmaker(dir.path(), kRidArgs, "4menu.txt\r x ");
  ASSERT_EQ(menu.exit_status, 0) << menu.err;

  const RunResult command = run_command(dir, with_rid({"export-keys", "command.txt"}));
  EXPECT_EQ(command.exit_status, 1);  // key 50 is left out, as the menu leaves it out
  EXPECT_EQ(command.err,
            "sigilmaker: export-keys: CA key 50 is left out of command.txt: its CAPK checksum or key length is "
            "wrong\n");
  const std::string file = read_file(dir.path() + "/command.txt");
  // The command's file is held against the menu's and then against a fixed text, so a change that
  // altered both exports alike would still be noticed.
  EXPECT_EQ(file, read_file(dir.path() + "/menu.txt"));
  EXPECT_EQ(file, crlf(kFixtureKeyExport));
  EXPECT_EQ(command.out, sha256_hex(file) + "  command.txt\n");

  // menu.txt is already there from the menu run. The refusal gives status 1, not 2: the arguments
  // are in order, and it is the directory's state that stops the export.
  const RunResult again = run_command(dir, with_rid({"export-keys", "menu.txt"}));
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(again.err, "sigilmaker: export-keys: menu.txt already exists; nothing was written\n");
  EXPECT_EQ(read_file(dir.path() + "/menu.txt"), file);
}

// The lines an export prints are sha256sum's own, whatever the file's name:
// lower case, and a name with a backslash or a line feed escaped, so that
// `sha256sum -c` reads them back and `grep` finds the digest in the journal.
TEST(Subcommands, ExportLinesAreSha256sumLines) {
  ScratchDir dir;
  KeyStore keys;
  write_ca_store({keys.good});
  // The second name holds one real backslash, the third a real line feed, the fourth both. The
  // first needs no escaping and shows the ordinary form of the line.
  for (const std::string name : {"plain.txt", "back\\slash.txt", "line\nfeed.txt", "both\\\n.txt"}) {
    SCOPED_TRACE(name);
    const RunResult r = run_command(dir, with_rid({"export-keys", name}));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Saved without the slightest change, because sha256sum -c must accept the program's own
    // bytes.
    write_file(dir.path() + "/printed.sha256", r.out);
    // Within single quotes the shell takes a backslash and a line feed literally. This holds as
    // long as no name in the list contains a single quote.
    const std::string quoted = "'" + name + "'";
    std::string theirs;
    std::string checked;
    // The first command yields sha256sum's own line for the file, to be compared with the
    // program's. The second checks the saved line; --quiet suppresses the report for a matching
    // file, so ok is the whole output on success.
    for (const auto& [command, out] : {std::pair{"sha256sum -- " + quoted, &theirs},
                                       std::pair{std::string("sha256sum -c --quiet printed.sha256 && echo ok"), &checked}}) {
      // The shell first changes to the scratch directory, since both the exported name and the
      // name inside printed.sha256 are relative.
      FILE* pipe = ::popen(("cd '" + dir.path() + "' && " + command).c_str(), "r");
      ASSERT_NE(pipe, nullptr);
      char buffer[512];
      // fread returns 0 at the end of the output. Appending exactly n bytes keeps a short last
      // block from bringing along leftovers of the previous one.
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out->append(buffer, n);
      ::pclose(pipe);
    }
    EXPECT_EQ(r.out, theirs);
    EXPECT_EQ(checked, "ok\n");
    // For a name that needs escaping, sha256sum puts a backslash at the head of the line, so the
    // digest starts at offset 1, otherwise at 0. In both cases it is 64 hex digits long.
    EXPECT_NE(read_file(dir.path() + "/journal.log").find(r.out.substr(r.out[0] == '\\' ? 1 : 0, 64)),
              std::string::npos);
  }
}

// Option 9 in the menu and export-certificate on the same store: the same bytes.
TEST(Subcommands, ExportCertificateWritesWhatOption9Writes) {
  ScratchDir dir;
  write_file("certif.bin", in_use_record(1).bytes() + small_record().bytes());
  // The command gets a directory of its own, because both exports use the same two file names and
  // the second would otherwise be refused.
  ASSERT_EQ(::mkdir((dir.path() + "/out").c_str(), 0700), 0);
  // The second Enter accepts the offered name exp00012A, which is also the name the subcommand
  // uses without asking.
  const RunResult menu = run_sigilmaker(dir.path(), kRidArgs,
                                        "9"
                                        "00012a\r\r"
                                        "k"
                                        "xk");
  ASSERT_EQ(menu.exit_status, 0) << menu.err;

  const RunResult command =
      run_command(dir, {"export-certificate", "00012A", "--dir", "out"}, {"SIGILMAKER_RID=A000000999"});
  EXPECT_EQ(command.exit_status, 0);
  EXPECT_EQ(command.err, "");
  for (const char* extension : {".TXT", ".XML"}) {
    SCOPED_TRACE(extension);
    EXPECT_EQ(read_file(dir.path() + "/out/exp00012A" + extension), read_file(dir.path() + "/exp00012A" + extension));
  }
  // Comparing the two exports with each other would pass if both were wrong in the same way; the
  // fixed texts rule that out.
  EXPECT_EQ(read_file(dir.path() + "/out/exp00012A.TXT"), kSmallTxt);
  EXPECT_EQ(read_file(dir.path() + "/out/exp00012A.XML"), kSmallXml);
  // One line for each file, the TXT before the XML, with the directory from --dir in front of the
  // name, so the lines can be checked from where the command ran.
  EXPECT_EQ(command.out,
            sha256_hex(kSmallTxt) + "  out/exp00012A.TXT\n" + sha256_hex(kSmallXml) + "  out/exp00012A.XML\n");

  // Without --dir the files would go where the menu run has already put them. No digest line may
  // be printed, since nothing was written.
  const RunResult taken = run_command(dir, with_rid({"export-certificate", "00012A"}));
  EXPECT_EQ(taken.exit_status, 1);
  EXPECT_EQ(taken.out, "");
  EXPECT_EQ(taken.err, "sigilmaker: export-certificate: exp00012A.TXT already exists; nothing was written\n");
}

TEST(Subcommands, ReportExpiryStatusForMonitoring) {
  ScratchDir dir;
  // This sets the RID in the test's own process, before the records are built there. The report
  // runs below are given none, by option or by environment.
  set_installation_rid(kCommandRid);
  CaKeySpec spec;
  // Month and year carry their decimal digits as hex digits: 0x03 and 0x27 give 2027-03.
  spec.expiry_month = 0x03;
  spec.expiry_year = 0x27;
  write_ca_store({build_ca_key_record(spec, test_key_512_e3())});
  // Four months before the key's expiry month it is not yet due; three months before, it is.
  const RunResult calm = run_command(dir, {"report", "expiry", "--format", "csv", "--as-of", "2026-11"});
  EXPECT_EQ(calm.exit_status, 0);
  EXPECT_EQ(calm.err, "");
  EXPECT_EQ(calm.out, "kind,id,expiry,months_left,status\r\nca_key,92,2027-03,4,expiring\r\n");
  // From December the key has 3 months left. --within 0 empties the table down to its headings,
  // but status and message still report the key: what is listed and what counts as due are decided
  // separately.
  const RunResult due = run_command(dir, {"report", "expiry", "--within", "0", "--as-of", "2026-12"});
  EXPECT_EQ(due.exit_status, 1);
  EXPECT_EQ(due.out, "KIND         ID      EXPIRY   MONTHS  STATUS\n");
  EXPECT_EQ(due.err, "sigilmaker: report expiry: CA key 92 expires at the end of 2027-03\n");
  // Without --as-of the clock decides: this key expired long ago.
  write_ca_store({build_ca_key_record(CaKeySpec{0x11, 0x01, 0x15}, test_key_512_e3())});
  // No --as-of is given, so the result depends on the clock; the expiry of 2015-01 lies far enough
  // back for any correct clock to give the same answer.
  const RunResult clock = run_command(dir, {"report", "expiry", "--format", "json"});
  EXPECT_EQ(clock.exit_status, 1);
  EXPECT_EQ(clock.err, "sigilmaker: report expiry: CA key 11 expired at the end of 2015-01\n");
}

TEST(Subcommands, HelpAndUsageErrors) {
  ScratchDir dir;
  const RunResult top = run_command(dir, {"--help"});
  EXPECT_EQ(top.exit_status, 0);
  // The line feed and two spaces tie each text to the start of an indented line, so a mention
  // within a sentence does not count.
  for (const char* line : {"\n  keys [--format text|json|csv]", "\n  export-certificate SERIAL [--dir DIR]",
                           "\n  report expiry [--within MONTHS]"})
    EXPECT_NE(top.out.find(line), std::string::npos) << "the program's --help names the subcommands:\n" << top.out;
  for (const char* command : {"keys", "certificates", "export-keys", "export-certificate", "report"}) {
    SCOPED_TRACE(command);
    const RunResult help = run_command(dir, {command, "--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    // The usage line must come first and name the command itself, which shows that the general
    // help was not printed in its place.
    EXPECT_EQ(help.out.rfind(std::string("Usage: sigilmaker ") + command, 0), 0u) << help.out;
  }
  // Each case has one mistake: an unknown format, a serial of 2 digits where 6 are needed, a
  // number of months that is no number, and one argument too many. The message must quote the
  // wrong word and point to the help of the very command, which for report expiry has two words.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"keys", "--format", "xml"},
       "sigilmaker: keys: --format is text, json or csv, not \"xml\"; see sigilmaker keys --help\n"},
      {{"certificates", "--serial", "12"},
       "sigilmaker: certificates: --serial takes 6 hex digits, not \"12\"; see sigilmaker certificates --help\n"},
      {{"report", "expiry", "--within", "x"},
       "sigilmaker: report expiry: --within takes 0 to 1200 months, not \"x\"; see sigilmaker report expiry "
       "--help\n"},
      {{"export-certificate", "00012A", "surplus"},
       "sigilmaker: export-certificate: unexpected argument \"surplus\"; see sigilmaker export-certificate --help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = run_command(dir, c.args);
    EXPECT_EQ(r.exit_status, 2);
    // A usage error leaves standard output empty, so a program reading it gets no half-made
    // listing.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// What the one parser changed, through the binary: --rid taken by every
// subcommand, --verify-journal after other options, abbreviations refused.
TEST(Subcommands, CommonOptionsAndAbbreviations) {
  // The directory holds no stores, so the listings that succeed consist of their headings alone,
  // with status 0.
  ScratchDir dir;
  // The accepted cases give --rid to commands whether or not they use it, and write values both as
  // a separate word and after an equals sign. The refused ones include --form and --ri, which are
  // unambiguous beginnings of --format and --rid and which getopt_long would accept by default.
  // The case with --pkcs11-token puts the foreign option before --verify-journal: it is refused
  // although the parser meets it first.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"revocations", "--rid", "A000000999"}, 0, "SERIAL  RID         CA  DATE        REASON                  VALID\n", ""},
      {{"certificates", "--format=csv", "--rid=A000000999"},
       0,
       "serial,issuer_id,ca_index,expiry,issuer_modulus_bits,exponent,issuer_modulus_sha256,valid,revoked,reason,"
       "description\r\n",
       ""},
      {{"report", "expiry", "--rid", "A000000999", "--format", "csv", "--as-of", "2026-01"}, 0, "kind,id,expiry,months_left,status\r\n", ""},
      {{"--rid", "A000000999", "--verify-journal", "--head", "00"},
       2,
       "",
       "sigilmaker: --head needs the 64 hexadecimal digits of a journal head\n"},
      {{"--pkcs11-token", "T", "--verify-journal"},
       2,
       "",
       "sigilmaker: unexpected argument \"--pkcs11-token\" with --verify-journal\n"
       "Usage: sigilmaker --verify-journal [--head HEX] [--rid HEX]\n"},
      {{"keys", "--form", "json"}, 2, "", "sigilmaker: keys: unknown option \"--form\"; see sigilmaker keys --help\n"},
      {{"--ri", "A000000999"}, 2, "", "sigilmaker: unknown argument \"--ri\"; see sigilmaker --help\n"},
      {{"keys", "--format"}, 2, "", "sigilmaker: keys: no value after \"--format\"; see sigilmaker keys --help\n"},
      {{"--bogus"}, 2, "", "sigilmaker: unknown argument \"--bogus\"; see sigilmaker --help\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    // Several cases begin with the same word, so the whole command line is shown when one fails.
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const RunResult r = run_command(dir, c.args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// ------------------------------------------------------------ completion

const std::string kCompletion = std::string(SIGIL_SOURCE_DIR) + "/scripts/bash-completion/sigilmaker";

// complete runs the script's function in a fresh bash on the words, the
// last being completed, and gives the candidates, one per line.
std::string complete(const std::string& words, const std::string& dir = "/") {
  // In bash -c the script becomes $0, the words before the last space $1 and the rest $2. $1 is
  // unquoted, so it splits into words; "$2" is quoted, so an empty last word still counts. For
  // "sigilmaker keys --" COMP_WORDS has 3 entries and COMP_CWORD is 2; for "sigilmaker " they are
  // 2 and 1. The words must contain a space and no single quote. With no candidates printf still
  // prints one line feed. Errors from bash join the output and so spoil the comparison.
  const std::string command =
      "cd '" + dir +
      "' && bash -c 'source \"$0\"; COMP_WORDS=($1 \"$2\"); "
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _sigilmaker; printf \"%s\\n\" \"${COMPREPLY[@]}\"' '" +
      kCompletion + "' '" + words.substr(0, words.rfind(' ')) + "' '" + words.substr(words.rfind(' ') + 1) + "' 2>&1";
  std::string output;
  // If the pipe cannot be opened the result is an empty string, which differs from the lone line
  // feed of a completion without candidates.
  if (std::FILE* pipe = popen(command.c_str(), "r"); pipe != nullptr) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

TEST(Completion, ScriptIsValidBash) {
  // bash -n parses the script without running it.
  EXPECT_EQ(std::system(("bash -n '" + kCompletion + "'").c_str()), 0);
  // complete() calls _sigilmaker directly and would not notice a missing registration, so the line
  // that ties the function to the program's name is looked for here.
  EXPECT_NE(read_file(kCompletion).find("complete -F _sigilmaker sigilmaker"), std::string::npos);
}

TEST(Completion, SubcommandsOptionsAndValues) {
  // The comparison is exact, order included. A lone line feed means no candidates, as after
  // --serial or --from, whose values are free. The cases with --rid A000000999 in front check that
  // an option and its value are stepped over before the command is determined, and those with
  // --verify-journal that it narrows the options to its own.
  struct Case {
    const char* words;  // the last word is the one being completed
    const char* want;
  } cases[] = {
      {"sigilmaker ",
       "keys\ncertificates\nexport-keys\nexport-certificate\nreport\nrevocations\nexport-revocations\ntokens\n"
       "minutes\n"
       "--rid\n--pkcs11-module\n--pkcs11-token\n--verify-journal\n--help\n--version\n"},
      {"sigilmaker ex", "export-keys\nexport-certificate\nexport-revocations\n"},
      {"sigilmaker --p", "--pkcs11-module\n--pkcs11-token\n"},
      {"sigilmaker keys --", "--format\n--rid\n--help\n"},
      {"sigilmaker keys --format ", "text\njson\ncsv\n"},
      {"sigilmaker certificates --format j", "json\n"},
      {"sigilmaker certificates --", "--format\n--serial\n--expiring-before\n--ca-index\n--rid\n--help\n"},
      {"sigilmaker certificates --serial ", "\n"},
      {"sigilmaker report ", "expiry\n--help\n"},
      {"sigilmaker report expiry --", "--within\n--as-of\n--format\n--rid\n--help\n"},
      {"sigilmaker export-certificate 00012A --", "--dir\n--revoked\n--rid\n--help\n"},
      {"sigilmaker --rid A000000999 --pk", "--pkcs11-module\n--pkcs11-token\n"},
      {"sigilmaker revocations --", "--format\n--rid\n--help\n"},
      {"sigilmaker export-revocations --", "--rid\n--help\n"},
      {"sigilmaker tokens --", "--format\n--pkcs11-module\n--rid\n--help\n"},
      {"sigilmaker tokens --format c", "csv\n"},
      {"sigilmaker minutes --", "--from\n--to\n--since\n--format\n--rid\n--help\n"},
      {"sigilmaker minutes --format ", "text\nhtml\n"},
      {"sigilmaker minutes --from ", "\n"},
      {"sigilmaker --verify-journal --", "--head\n--rid\n--help\n"},
      {"sigilmaker --rid A000000999 --verify-journal --h", "--head\n--help\n"},
      {"sigilmaker --rid A000000999 --v", "--verify-journal\n--version\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(complete(c.words), c.want);
  }
}

// The options of a command in the table, by name.
std::set<std::string> table_options(const CommandRule& command) {
  std::set<std::string> names;
  // command.options is a set of bits, one for each Option. The same number i serves as the Option
  // and as the index into kOptionRules, so the two must stay in the same order.
  for (int i = 0; i < kOptionCount; ++i)
    if ((command.options & option_bit(static_cast<Option>(i))) != 0) names.insert(kOptionRules[i].name);
  return names;
}

std::set<std::string> lines_of(const std::string& text) {
  // A set forgets order and repetition, and the blank line that stands for no candidates is
  // dropped. Comparisons made through it therefore concern only which words are offered.
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

// The script offers each command of the table, and for each its options,
// as the table has them; no option it names is missing from the table.
TEST(Completion, HeldAgainstTheTable) {
  // every_option gathers the options of all entries, for the check of the script's text at the
  // end; first_words gathers what may follow the program's name directly.
  std::set<std::string> every_option;
  std::set<std::string> first_words;
  for (const CommandRule& command : command_table()) {
    const std::set<std::string> options = table_options(command);
    every_option.insert(options.begin(), options.end());
    // The entry without a name is the menu. It must leave the loop early, since the code below
    // uses the name as a string.
    if (command.name == nullptr) {
      SCOPED_TRACE("the menu");
      first_words.insert(options.begin(), options.end());
      EXPECT_EQ(lines_of(complete("sigilmaker --rid A000000999 --")), options);
      continue;
    }
    SCOPED_TRACE(command.name);
    std::set<std::string> want = options;
    // A command chosen by an option, such as --verify-journal, has its own name among its options.
    // Once typed it is not offered again, so it is taken out of the expected set.
    if (command.name[0] == '-') {
      want.erase(command.name);
    } else {
      first_words.insert(command.name);
    }
    // report takes its options only after the word expiry. The closing -- limits the candidates to
    // options.
    const std::string words = std::string("sigilmaker ") + command.name +
                              (std::string(command.name) == "report" ? " expiry --" : " --");
    EXPECT_EQ(lines_of(complete(words)), want);
  }
  EXPECT_EQ(lines_of(complete("sigilmaker ")), first_words);
  const std::string script = read_file(kCompletion);
  std::set<std::string> named;
  // Every "--name" in the script: two hyphens, then lower-case letters,
  // digits and hyphens, the first no hyphen.
  const auto name_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  // Collects the option names from the script's text, whatever part of it they stand in. Each
  // search resumes one character on, so in a run of three hyphens the last two can still begin a
  // name.
  for (std::size_t at = script.find("--"); at != std::string::npos; at = script.find("--", at + 1)) {
    std::size_t end = at + 2;
    // Skips a bare --, one at the end of the file and one followed by a third hyphen or another
    // character that cannot begin a name.
    if (end >= script.size() || script[end] == '-' || !name_char(script[end])) continue;
    while (end < script.size() && name_char(script[end])) ++end;
    named.insert(script.substr(at, end - at));
    // Continues behind the name just taken. Hyphens inside it belong to it, so --pkcs11-module is
    // one name.
    at = end - 1;
  }
  // Equality works both ways: an option new in the table but absent from the script fails, and so
  // does one the script still names after the table has dropped it.
  EXPECT_EQ(named, every_option);
}

// The manual page's SYNOPSIS has a line for each command of the table with
// every option it takes but --help, and one for each of the menu's
// stopping flags.
TEST(ManualPage, SynopsisHeldAgainstTheTable) {
  const std::string page = read_file(std::string(SIGIL_SOURCE_DIR) + "/docs/sigilmaker.1");
  const std::size_t from = page.find(".SH SYNOPSIS\n");
  // Starting at from + 1 keeps the search from finding the SYNOPSIS heading itself. If no section
  // follows, to is npos and substr runs to the end of the page.
  const std::size_t to = page.find(".SH ", from + 1);
  ASSERT_NE(from, std::string::npos);
  std::string synopsis = page.substr(from, to - from);
  // The page's source writes a hyphen as a backslash and a hyphen. Each pass removes one
  // backslash, so the loop ends, and the names can then be compared with the table's.
  for (std::size_t at; (at = synopsis.find("\\-")) != std::string::npos;) synopsis.replace(at, 2, "-");
  // What may name a line as well as a command's word: a command chosen by an
  // option, and a flag that stands alone.
  std::set<std::string> namers;
  for (const CommandRule& command : command_table())
    if (command.name != nullptr && command.name[0] == '-') namers.insert(command.name);
  for (const OptionRule& rule : kOptionRules)
    if (rule.stops) namers.insert(rule.name);
  // Each .SY block: the command's name (none for the menu) and the options.
  std::map<std::string, std::set<std::string>> blocks;
  // The loop below reads the section line by line: .SY starts a block and clears what was
  // gathered, .YS files it under its name, and the lines between supply the name and the options.
  std::istringstream in(synopsis);
  std::string name;
  std::set<std::string> options;
  bool open = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SY", 0) == 0) {
      open = true;
      name.clear();
      options.clear();
    } else if (line.rfind(".YS", 0) == 0 && open) {
      // The assignment that follows would silently replace an earlier block of the same name, so a
      // repeated one is reported first.
      EXPECT_EQ(blocks.count(name), 0u) << "two lines for \"" << name << "\"";
      blocks[name] = options;
      open = false;
    } else if (line.rfind(".B ", 0) == 0 && name.empty() && line.substr(3, 2) != "--") {
      // The first .B line whose text does not start with -- names the block, by its first word
      // only. Without a second space the count is huge and substr stops at the end of the line.
      name = line.substr(3, line.find(' ', 3) - 3);
    } else {
      std::istringstream words(line);
      for (std::string word; words >> word;) {
        if (word.rfind("--", 0) != 0) continue;
        // An option in a .B line names the block only if no name has been found yet and it is one
        // of namers: --verify-journal becomes the name, and a --head after it an option. In the
        // menu's block no such word occurs, so its name stays empty.
        if (line.rfind(".B ", 0) == 0 && name.empty() && namers.count(word) != 0) {
          name = word;
        } else {
          options.insert(word);
        }
      }
    }
  }
  // Builds from the table what the page should hold, in the same form as blocks, with the empty
  // name for the menu.
  std::map<std::string, std::set<std::string>> want;
  for (const CommandRule& command : command_table()) {
    std::set<std::string> taken = table_options(command);
    taken.erase("--help");
    if (command.name == nullptr) {
      // Each flag that stops the program has a line to itself without further options, so its
      // expected set is empty.
      for (int i = 0; i < kOptionCount; ++i)
        if (kOptionRules[i].stops) want[kOptionRules[i].name] = {};
      // These two have lines of their own and must not be expected a second time in the menu's.
      taken.erase("--version");
      taken.erase("--verify-journal");
      want[""] = taken;
    } else {
      // Matters for a command chosen by an option, whose name would otherwise count as one of its
      // options; for a plain word such as keys it removes nothing.
      taken.erase(command.name);
      want[command.name] = taken;
    }
  }
  EXPECT_EQ(blocks, want);
}

TEST(Completion, FileAndDirectoryNames) {
  ScratchDir dir;
  // The directory and the file both begin with ex, so the first check shows that --dir offers
  // directories only.
  ASSERT_EQ(::mkdir((dir.path() + "/exports").c_str(), 0700), 0);
  write_file(dir.path() + "/export-list.txt", "");
  // The scratch directory is passed on because complete() otherwise runs in the root directory,
  // where neither name exists.
  EXPECT_EQ(complete("sigilmaker export-certificate 00012A --dir ex", dir.path()), "exports\n");
  EXPECT_EQ(complete("sigilmaker export-keys export-l", dir.path()), "export-list.txt\n");
}

}  // namespace
