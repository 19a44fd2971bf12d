// The subcommands called directly on stores built by the fixtures, in a
// scratch directory: JSON and CSV read back by python3's parsers and
// compared field by field with the fixtures' records, the table compared
// whole, the exports compared with the bytes the menu's options write,
// damaged and absent stores, usage errors, and the expiry report's order
// across several passes. A scripted terminal with no keys stands by: a
// subcommand that touched the terminal would show in its output.
#include "app/commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_fixtures.h"
#include "app/command_output.h"
#include "app/configuration.h"
#include "certstore/export_expected.h"
#include "support/expected_ca_keys.h"
#include "support/hex.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// Keeps what a command writes in memory. run() gives a command one of these for its output and
// another for its errors, so tests can compare each stream as a whole string.
class StringStream : public OutStream {
 public:
  // Appends exactly n bytes, so data needs no terminating zero and a zero byte inside it would be
  // kept.
  void write(const char* data, std::size_t n) override { text.append(data, n); }
  std::string text;
};

// What one call of run() leaves behind. The status starts at -1, a value no test expects, so a
// status that was never set cannot pass for a success or a usage error.
struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

using CommandFunction = int (*)(const CommandContext&, const CommandLine&);

// command_named gives the table's name of the command a function runs.
const char* command_named(CommandFunction command) {
  // Searches the table by function pointer, so tests can name a function while the parser still
  // receives the word a user would type. A command missing from the table fails the test here, not
  // somewhere in the parser.
  for (const CommandRule& rule : command_table())
    if (rule.run == command) return rule.name;
  // ADD_FAILURE does not leave the function, so a string must still be returned. The test is
  // already marked as failed by then.
  ADD_FAILURE() << "a function of no command";
  return "";
}

// The menu's rules are main's; here the option's value, else A000000999.
bool test_rid(const char* value, Rid& rid) { return parse_rid_text(value != nullptr ? value : "A000000999", rid); }
bool no_rid(const char*, Rid&) { return false; }

// Runs a command the way the program would: builds an argument vector, parses it against the
// command table, and hands the parse result to run_command with two in-memory streams and the RID
// resolver. Passing no_rid as the resolver stands for an installation without a RID.
CommandRun run(CommandFunction command, const std::vector<std::string>& args, RidResolver resolver = test_rid) {
  ScriptedTerminal terminal;
  StringStream out, err;
  // The line as main reads it: the program's name, the command's, its arguments.
  std::vector<const char*> argv = {"sigilmaker", command_named(command)};
  // Only pointers are stored, into the strings of args. They stay valid because args is neither
  // changed nor destroyed before run() returns.
  for (const std::string& a : args) argv.push_back(a.c_str());
  CommandLine line;
  // The count includes the two leading names, so the arguments {"--format", "json"} make a vector
  // of four. The parse result is not tested here: run_command receives it even when the line is
  // wrong, which is how the usage tests get their status 2 and their message.
  const ParsedCommandLine parsed =
      parse_command_line(command_table(), static_cast<int>(argv.size()), argv.data(), line);
  CommandRun result;
  result.status = run_command({out, err, resolver}, parsed, line);
  result.out = out.text;
  result.err = err.text;
  // These two checks are EXPECTs, so the result is still returned and the caller's own comparisons
  // run as well.
  EXPECT_EQ(terminal.output(), "") << "a subcommand wrote to the terminal";
  EXPECT_FALSE(terminal.exhausted()) << "a subcommand read a key";
  return result;
}

// Sets an environment variable for the length of a test.
class ScopedEnv {
 public:
  // The final 1 makes setenv replace an existing value. Only the name's pointer is kept for the
  // destructor, so the name must outlive the object, as a string literal does. The destructor
  // removes the variable; it does not put an earlier value back.
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

// ----------------------------------------------------------------- keys

TEST(KeysCommand, JsonFieldByFieldWithAnInvalidKeyListed) {
  ScratchDir dir;
  KeyStore keys;
  // Four records are written but three are expected below: the unused one yields no entry and is
  // not counted as invalid either. The bad key stands last and must still be listed.
  write_ca_store({keys.good, keys.unused, keys.second, keys.bad});

  const CommandRun r = run(run_keys_command, {"--format", "json"});

  // One invalid key makes the status 1 even though the whole register is printed. The complaint
  // goes to the error stream, so the JSON on the output stream stays parseable.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sigilmaker: cak.bin: 1 CA key record is not valid (CAPK checksum or key length)\n");
  const ParsedJson doc = parse_json_document(r.out);
  ASSERT_TRUE(doc.ok) << doc.error << r.out;
  // Parsed values carry a type mark in front, "n:" for a number and "s:" for a string, so a number
  // written as a JSON string would not compare equal.
  EXPECT_EQ(doc.top, (ParsedObject{{"format_version", "n:1"}}));
  ASSERT_EQ(doc.records.size(), 3u);
  EXPECT_EQ(doc.records[0], expected_key(0x92, 0x92, test_key_512_e3(), 3, "2030-12", 1, true));
  EXPECT_EQ(doc.records[1], expected_key(0x10, 0x10, test_key_512_e65537(), 65537, "2027-06", 3, true));
  // The checksum stays the one taken under index 92: the record says 50.
  EXPECT_EQ(doc.records[2], expected_key(0x50, 0x92, test_key_512_e3(), 3, "2030-12", 1, false));
  // The same checksum as the export file's, computed outside the program.
  EXPECT_NE(kFixtureKeyExport.find("71 CB 04 F5"), std::string::npos);
  // Members are kept in document order, and position 7 is the checksum. Ten characters are the two
  // of the "s:" mark and the first eight hex digits, which are the four bytes looked for in the
  // export file just above.
  EXPECT_EQ(doc.records[0][7].second.substr(0, 10), "s:71CB04F5");
}

TEST(KeysCommand, CsvAndTable) {
  ScratchDir dir;
  KeyStore keys;
  write_ca_store({keys.good, keys.second});
  const std::string good_sum = "71CB04F5A31FC0174110324EDE9880B2EFD441CE";
  // The checksum depends on the RID, the index, the modulus and the exponent, so this expected
  // value has to name the same RID that test_rid supplies by default.
  const auto second_sum = expected_capk_checksum(kCommandRid, 0x10, test_key_512_e65537().modulus, 65537);

  const CommandRun csv = run(run_keys_command, {"--format=csv"});
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.err, "");
  bool ok = false;
  const auto rows = parse_csv(csv.out, ok);
  ASSERT_TRUE(ok) << rows[0][0];
  ASSERT_EQ(rows.size(), 3u);
  // The held column is empty in CSV, while the table below shows a question mark in the same
  // place.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"index", "bits", "exponent", "expiry", "custodians", "held", "valid",
                                               "checksum", "modulus"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"92", "512", "3", "2030-12", "1", "", "true", good_sum,
                                               hex_of(test_key_512_e3().modulus)}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"10", "512", "65537", "2027-06", "3", "", "true",
                                               hex_of(second_sum.data(), 20), hex_of(test_key_512_e65537().modulus)}));
  // A CSV parser may accept either line ending, so the raw header line is compared too. Adding 1
  // to the position of the line feed keeps it in the piece compared, which proves the carriage
  // return before it.
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n') + 1),
            "index,bits,exponent,expiry,custodians,held,valid,checksum,modulus\r\n");

  const CommandRun table = run(run_keys_command, {});
  EXPECT_EQ(table.status, 0);
  // The table has no modulus column, unlike CSV. Every column but the last is padded to its widest
  // cell or heading plus two spaces, so the expected text depends on the exact widths.
  EXPECT_EQ(table.out,
            "INDEX  BITS  EXPONENT  EXPIRY   CUSTODIANS  HELD  VALID  CHECKSUM\n"
            "92     512   3         2030-12  1           ?     yes    " +
                good_sum +
                "\n"
                "10     512   65537     2027-06  3           ?     yes    " +
                hex_of(second_sum.data(), 20) + "\n");
}

// A store that is not there is an empty register; one that cannot be read,
// or ends inside a record, fails after the records before the damage.
TEST(KeysCommand, AbsentEmptyDamagedAndUnreadableStores) {
  struct Case {
    const char* name;
    int records;  // good keys written before the tail; -1: no store, -2: a directory
    // Raw bytes put after the whole records. The 100 bytes used below do not fill a record, so the
    // store ends inside its second one.
    std::string tail;
    int status;
    std::size_t listed;
    std::string err;
  } cases[] = {
      {"absent", -1, "", 0, 0, ""},
      {"empty", 0, "", 0, 0, ""},
      {"whole", 1, "", 0, 1, ""},
      {"ends inside a record", 1, std::string(100, 'x'), 1, 1,
       "sigilmaker: cak.bin is damaged after record 1: it ends inside a record, or a read failed\n"},
      {"a directory", -2, "", 1, 0,
       "sigilmaker: cak.bin cannot be read: it is not a regular file, or this user may not read it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, so a store or a directory named cak.bin from the case
    // before cannot decide the next one.
    ScratchDir dir;
    KeyStore keys;
    // A directory under the store's name cannot be read as a file by any user. Taking away
    // permission bits would not do, since root may read the file all the same.
    if (c.records == -2) {
      ASSERT_EQ(::mkdir("cak.bin", 0700), 0);
    }
    // A count of 0 does create the file, with nothing in it, which is a different case from -1,
    // where no file exists. The check also keeps the negative markers out of the cast to an
    // unsigned size.
    if (c.records >= 0)
      write_ca_store(std::vector<CaKeyRecord>(static_cast<std::size_t>(c.records), keys.good), c.tail);
    const CommandRun r = run(run_keys_command, {"--format", "json"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    const ParsedJson doc = parse_json_document(r.out);
    // Holds for the failing cases too: a damaged or unreadable store must still leave a complete
    // JSON document, closed after the records that could be read.
    ASSERT_TRUE(doc.ok) << doc.error;
    EXPECT_EQ(doc.records.size(), c.listed);
  }
}

// The resolver decides the outcome. With no_rid the command stops with status 2 before it prints
// anything, not even the start of a JSON document. With a RID that differs in its last digit it
// runs, but the key's checksum was made for the other RID, so the key is listed as not valid.
TEST(KeysCommand, NeedsTheRid) {
  ScratchDir dir;
  KeyStore keys;
  write_ca_store({keys.good});
  const CommandRun r = run(run_keys_command, {"--format", "json"}, no_rid);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // Under another RID the stored checksum no longer holds.
  const CommandRun other = run(run_keys_command, {"--format", "csv", "--rid", "A000000998"});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.out.find(",false,"), std::string::npos);
}

// --------------------------------------------------------- certificates

TEST(CertificatesCommand, JsonFieldByFieldWithABrokenSealListed) {
  ScratchDir dir;
  write_certificate_store();
  const CommandRun r = run(run_certificates_command, {"--format", "json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sigilmaker: certif.bin: 1 certificate record fails its seal\n");
  const ParsedJson doc = parse_json_document(r.out);
  ASSERT_TRUE(doc.ok) << doc.error << r.out;
  EXPECT_EQ(doc.top, (ParsedObject{{"format_version", "n:1"}}));
  ASSERT_EQ(doc.records.size(), 3u);
  // The serial numbers are not in ascending order: 000777 comes last, and the listing must not
  // sort them.
  EXPECT_EQ(doc.records[0], expected_certificate("00012A"));
  EXPECT_EQ(doc.records[1], expected_certificate("ABCDEF"));
  EXPECT_EQ(doc.records[2], expected_certificate("000777"));
  // Every byte of the document is ASCII: the text is escaped, not copied raw,
  // where it is no UTF-8.
  EXPECT_NE(r.out.find("\\u0001\xC3\xA9\\u00E9"), std::string::npos);
}

TEST(CertificatesCommand, CsvReadByACsvReader) {
  ScratchDir dir;
  write_certificate_store();
  const CommandRun r = run(run_certificates_command, {"--format", "csv"});
  EXPECT_EQ(r.status, 1);
  bool ok = false;
  const auto rows = parse_csv(r.out, ok);
  ASSERT_TRUE(ok) << rows[0][0];
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> header;
  // The header is taken from the members of the expected JSON record, so the CSV columns must have
  // the same names in the same order as the JSON members.
  for (const auto& [name, value] : expected_certificate("00012A")) header.push_back(name);
  EXPECT_EQ(rows[0], header);
  const char* serials[] = {"00012A", "ABCDEF", "000777"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(serials[i]);
    // CSV has no types: every field is its JSON value's text.
    std::vector<std::string> want;
    // Cuts off the two-character type mark, so "n:512" is compared as "512" and "s:2015-12" as
    // "2015-12".
    for (const auto& [name, value] : expected_certificate(serials[i])) want.push_back(value.substr(2));
    EXPECT_EQ(rows[static_cast<std::size_t>(i) + 1], want);
  }
}

TEST(CertificatesCommand, Table) {
  ScratchDir dir;
  // The record with the broken seal carries no issuer, key or expiry, so its zeros show how empty
  // fields are printed: a zero month and year become 2000-00. The padding before its empty
  // description stays at the end of the line.
  write_file("certif.bin", small_record().bytes() + in_use_record(0x000777).break_seal().bytes());
  const CommandRun r = run(run_certificates_command, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "SERIAL  ISSUER    CA  EXPIRY   BITS  EXPONENT  VALID  REVOKED  REASON                  DESCRIPTION\n"
            "00012A  456789FF  92  2015-12  512   65537     yes    no                               bank\n"
            "000777  00000000  00  2000-00  0     0         no     no                               \n");
}

TEST(CertificatesCommand, Filters) {
  // Each case gives the filter arguments and the serials that must remain. The limit month is
  // itself excluded: 00012A expires in 2015-12, so 2016-01 lists it and 2015-12 does not. Two
  // filters must both hold, so index 92 with serial ABCDEF finds nothing. No match is an empty
  // list with status 0, not an error, and a serial may be typed in lower case.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> serials;
  } cases[] = {
      {{"--serial", "00012a"}, {"00012A"}},
      {{"--serial=FFFFFF"}, {}},
      {{"--ca-index", "01"}, {"ABCDEF"}},
      // Compared as text: the broken record's 2000-00 comes before any month.
      {{"--expiring-before", "2016-01"}, {"00012A", "000777"}},
      {{"--expiring-before", "2015-12"}, {"000777"}},
      {{"--expiring-before", "2026-02"}, {"00012A", "ABCDEF", "000777"}},
      {{"--ca-index", "92", "--expiring-before", "2030-01"}, {"00012A"}},
      {{"--ca-index", "92", "--serial", "ABCDEF"}, {}},
  };
  // One store serves all the cases, because the command only reads it.
  ScratchDir dir;
  write_certificate_store();
  for (const Case& c : cases) {
    // The second argument may be absent, as in the case that joins option and value with an equals
    // sign.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--format", "json"});
    const CommandRun r = run(run_certificates_command, args);
    const ParsedJson doc = parse_json_document(r.out);
    ASSERT_TRUE(doc.ok) << doc.error;
    std::vector<std::string> serials;
    for (const ParsedObject& record : doc.records) {
      // Looks up the expected record by the serial the command printed, so this line checks only
      // that filtering leaves a record's fields alone. Whether the right records came out, in the
      // right order, is checked after the loop.
      EXPECT_EQ(record, expected_certificate(record[0].second.substr(2)));
      serials.push_back(record[0].second.substr(2));
    }
    EXPECT_EQ(serials, c.serials);
    // Only a listed record that fails its seal fails the command.
    const bool broken_listed = std::find(c.serials.begin(), c.serials.end(), "000777") != c.serials.end();
    EXPECT_EQ(r.status, broken_listed ? 1 : 0);
  }
}

// ---------------------------------------------------------------- usage

TEST(Commands, UsageErrorsAreOneLineAndStatus2) {
  // Each line must be refused by the parser or by the command itself. For --within, 1201 is
  // refused here while OrderHoldsAcrossPasses uses 1200, which makes 1200 the largest value
  // allowed.
  struct Case {
    CommandFunction command;
    std::vector<std::string> args;
    // Text the message must contain, so the user sees which argument was wrong. The single digit 9
    // is looked for with its quotation marks, since a bare 9 could turn up elsewhere in the line.
    const char* mentions;
  } cases[] = {
      {run_keys_command, {"--format", "xml"}, "xml"},
      {run_keys_command, {"--format"}, "--format"},
      {run_keys_command, {"--bogus"}, "--bogus"},
      {run_keys_command, {"extra"}, "extra"},
      {run_certificates_command, {"--serial", "12345"}, "12345"},
      {run_certificates_command, {"--serial", "12345G"}, "12345G"},
      {run_certificates_command, {"--ca-index", "9"}, "\"9\""},
      {run_certificates_command, {"--expiring-before", "2026-13"}, "2026-13"},
      {run_certificates_command, {"--expiring-before", "26-01"}, "26-01"},
      {run_certificates_command, {"--rid"}, "--rid"},
      {run_certificates_command, {"--ri", "A000000999"}, "--ri"},
      {run_export_keys_command, {}, "export-keys"},
      {run_export_keys_command, {"a.txt", "b.txt"}, "b.txt"},
      {run_export_certificate_command, {}, "serial"},
      {run_export_certificate_command, {"12345"}, "12345"},
      {run_export_certificate_command, {"00012A", "--dir"}, "--dir"},
      {run_report_command, {}, "expiry"},
      {run_report_command, {"usage"}, "usage"},
      {run_report_command, {"expiry", "--within", "-1"}, "-1"},
      {run_report_command, {"expiry", "--within", "1201"}, "1201"},
      {run_report_command, {"expiry", "--within", "12x"}, "12x"},
      {run_report_command, {"expiry", "--format", "yaml"}, "yaml"},
  };
  // No store is written here. An absent store gives the keys command status 0 and an export status
  // 1, so a status of 2 can only come from the arguments.
  ScratchDir dir;
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const CommandRun r = run(c.command, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Calling rfind with position 0 tests for a prefix: it can match only at the very start.
    EXPECT_EQ(r.err.rfind("sigilmaker: ", 0), 0u) << r.err;
    // Exactly one line feed, together with the check that it is the last character, means exactly
    // one complete line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
  }
  // The case with two file names must fail before the first of them is created.
  EXPECT_FALSE(file_present("a.txt"));
}

TEST(Commands, HelpForEach) {
  struct Case {
    CommandFunction command;
    const char* usage;
  } cases[] = {
      {run_keys_command, "Usage: sigilmaker keys "},
      {run_certificates_command, "Usage: sigilmaker certificates "},
      {run_export_keys_command, "Usage: sigilmaker export-keys FILE"},
      {run_export_certificate_command, "Usage: sigilmaker export-certificate SERIAL"},
      {run_report_command, "Usage: sigilmaker report expiry"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(c.usage) + flag);
      // Help comes first, whatever else the line holds, and needs no RID.
      const CommandRun r = run(c.command, {flag, "--format", "xml"}, no_rid);
      // The rest of this line would fail with status 2 by itself, for the format xml and, in the
      // keys command, for the RID. A status of 0 therefore shows that neither was looked at.
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("Exit status"), std::string::npos);
    }
  }
}

// ---------------------------------------------------------------- exports

TEST(ExportKeysCommand, TheMenusBytesAndTheKeyLeftOutNamed) {
  ScratchDir dir;
  KeyStore keys;
  // The bad key stands first, so the export has to skip it and go on to the good one.
  write_ca_store({keys.bad, keys.good});

  const CommandRun r = run(run_export_keys_command, {"keys.txt"});
  // The file is written, yet the status is 1, so a script learns that a key was left out.
  EXPECT_EQ(r.status, 1);
  const std::string file = read_file("keys.txt");
  EXPECT_EQ(file, crlf(kFixtureKeyExport));
  // A hash, two spaces and the file name are the form sha256sum prints, so the line can be saved
  // and checked with sha256sum -c.
  EXPECT_EQ(r.out, sha256_hex(file) + "  keys.txt\n");
  EXPECT_EQ(r.err,
            "sigilmaker: export-keys: CA key 50 is left out of keys.txt: its CAPK checksum or key length is wrong\n");

  // The same command a second time must not overwrite: no hash is printed, and the file keeps its
  // first contents.
  const CommandRun again = run(run_export_keys_command, {"keys.txt"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "sigilmaker: export-keys: keys.txt already exists; nothing was written\n");
  EXPECT_EQ(read_file("keys.txt"), file);
}

TEST(ExportKeysCommand, NoFileFromAMissingOrDamagedStoreOrWithoutRid) {
  ScratchDir dir;
  KeyStore keys;
  // An absent store is an empty register for the keys command, but a failure for an export, which
  // would otherwise produce a file without keys.
  CommandRun r = run(run_export_keys_command, {"keys.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sigilmaker: export-keys: there is no cak.bin in the working directory; nothing was written\n");
  EXPECT_FALSE(file_present("keys.txt"));

  // Listing shows the good record before the damage, but the export writes nothing at all, because
  // a file holding part of the register would look complete.
  write_ca_store({keys.good}, "partial");
  r = run(run_export_keys_command, {"keys.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sigilmaker: cak.bin is damaged after record 1: it ends inside a record, or a read failed\n");
  EXPECT_FALSE(file_present("keys.txt"));

  // The store is written again without the stray bytes, so the missing RID is the only thing left
  // that can stop the export.
  write_ca_store({keys.good});
  r = run(run_export_keys_command, {"keys.txt"}, no_rid);
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(file_present("keys.txt"));

  // The option stands before the file name here, so both orders are covered. The run can succeed
  // only because the refusals above left no keys.txt behind; an existing file would be refused.
  r = run(run_export_keys_command, {"--rid=A000000999", "keys.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file("keys.txt"), crlf(kFixtureKeyExport));
}

TEST(ExportCertificateCommand, TheMenusBytesIntoADirectory) {
  ScratchDir dir;
  // The wanted record is the second one, so the command has to search past the first.
  write_file("certif.bin", in_use_record(1).bytes() + small_record().bytes());
  ASSERT_EQ(::mkdir("out", 0700), 0);

  // The serial is typed with a small a, but the file names and the messages use the capital form.
  const CommandRun r = run(run_export_certificate_command, {"00012a", "--dir", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file("out/exp00012A.TXT"), kSmallTxt);
  EXPECT_EQ(read_file("out/exp00012A.XML"), kSmallXml);
  EXPECT_EQ(r.out, sha256_hex(kSmallTxt) + "  out/exp00012A.TXT\n" + sha256_hex(kSmallXml) + "  out/exp00012A.XML\n");

  // The slash at the end of the directory must not be doubled in the path, as the message checked
  // below shows.
  const CommandRun again = run(run_export_certificate_command, {"00012A", "--dir=out/"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "sigilmaker: export-certificate: out/exp00012A.TXT already exists; nothing was written\n");
}

TEST(ExportCertificateCommand, Refusals) {
  ScratchDir dir;
  write_file("certif.bin", small_record().bytes() + in_use_record(0x000777).break_seal().bytes());
  // Occupies only the second of the two names an export of 00012A needs, which makes the command
  // check both names before it writes either.
  write_file("exp00012A.XML", "someone's");
  // All cases share one directory, since none of them may create a file. The last case names
  // another directory, so the file placed above does not affect it: it fails because that
  // directory does not exist.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // The .XML name is taken: not even the .TXT file is written.
      {{"00012A"}, "sigilmaker: export-certificate: exp00012A.XML already exists; nothing was written\n"},
      {{"ABCDEF"}, "sigilmaker: export-certificate: no certificate with serial number ABCDEF in certif.bin\n"},
      {{"000777"},
       "sigilmaker: export-certificate: the record of certificate 000777 fails its seal; nothing was written\n"},
      {{"00012A", "--dir", "missing"},
       "sigilmaker: export-certificate: missing/exp00012A.TXT and missing/exp00012A.XML cannot be written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const CommandRun r = run(run_export_certificate_command, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(file_present("exp00012A.TXT"));
  EXPECT_FALSE(file_present("expABCDEF.TXT"));
  EXPECT_FALSE(file_present("exp000777.TXT"));
  // The file that was in the way must survive unchanged.
  EXPECT_EQ(read_file("exp00012A.XML"), "someone's");
}

// ---------------------------------------------------------- report expiry

CaKeyRecord key_expiring(std::uint8_t index, std::uint8_t month, std::uint8_t year) {
  // Month and year are given as two decimal digits in hex notation, the year counted from 2000:
  // 0x12 and 0x30 mean 2030-12. The index is printed in hex as well, so 0x92 appears as 92.
  CaKeySpec spec;
  spec.index = index;
  spec.expiry_month = month;
  spec.expiry_year = year;
  return build_ca_key_record(spec, test_key_512_e3());
}

std::string certificate_expiring(std::uint32_t serial, std::uint8_t month, std::uint8_t year) {
  // The seal is taken last, over the fields set before it; changing a field afterwards would leave
  // a record that fails its seal.
  return RecordImage().flag(1).serial(serial).expiry(month, year).seal().bytes();
}

TEST(ReportCommand, ExpiryWorstFirst) {
  ScratchDir dir;
  set_installation_rid(kCommandRid);
  // Key 92 lies four years ahead and must not appear. Key 11 expires two months after the month
  // the report is run for.
  write_ca_store({key_expiring(0x92, 0x12, 0x30), key_expiring(0x11, 0x02, 0x27)});
  // Seen from 2026-12, these lie -132, 2, 6, 13 and 0 months away. With the default window of 12
  // the one at 13, serial 000004, is left out. The one at 0 counts as expiring, not expired, since
  // a certificate lasts to the end of its month.
  write_file("certif.bin", certificate_expiring(1, 0x12, 0x15) + certificate_expiring(2, 0x02, 0x27) +
                               certificate_expiring(3, 0x06, 0x27) + certificate_expiring(4, 0x01, 0x28) +
                               certificate_expiring(5, 0x12, 0x26));

  const CommandRun json = run(run_report_command, {"expiry", "--format", "json", "--as-of", "2026-12"});
  // The key causes the failure, not the expired certificate: the last run of this test lists the
  // same certificate as expired and returns 0.
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, "sigilmaker: report expiry: CA key 11 expires at the end of 2027-02\n");
  const ParsedJson doc = parse_json_document(json.out);
  ASSERT_TRUE(doc.ok) << doc.error << json.out;
  EXPECT_EQ(doc.top, (ParsedObject{
                         {"format_version", "n:1"}, {"report", "s:expiry"}, {"now", "s:2026-12"}, {"within", "n:12"}}));
  // Builds one expected entry with its members in document order. Only months_left is a number,
  // hence its different type mark.
  auto entry = [](const char* kind, const char* id, const char* expiry, int left, const char* status) {
    return ParsedObject{{"kind", std::string("s:") + kind},
                        {"id", std::string("s:") + id},
                        {"expiry", std::string("s:") + expiry},
                        {"months_left", "n:" + std::to_string(left)},
                        {"status", std::string("s:") + status}};
  };
  // The order follows the months left, from the most overdue onward. Key 11 and certificate 000002
  // both have 2 months, and the key comes first.
  EXPECT_EQ(doc.records, (std::vector<ParsedObject>{
                             entry("certificate", "000001", "2015-12", -132, "expired"),
                             entry("certificate", "000005", "2026-12", 0, "expiring"),
                             entry("ca_key", "11", "2027-02", 2, "expiring"),
                             entry("certificate", "000002", "2027-02", 2, "expiring"),
                             entry("certificate", "000003", "2027-06", 6, "expiring"),
                         }));

  // A narrower window lists less, but a CA key inside 3 months still fails it.
  const CommandRun table = run(run_report_command, {"expiry", "--within", "1", "--as-of=2026-12"});
  EXPECT_EQ(table.status, 1);
  EXPECT_EQ(table.out,
            "KIND         ID      EXPIRY   MONTHS  STATUS\n"
            "certificate  000001  2015-12  -132    expired\n"
            "certificate  000005  2026-12  0       expiring\n");

  // Four months ahead of the key's expiry, only certificates are close.
  const CommandRun calm = run(run_report_command, {"expiry", "--as-of", "2026-10", "--format", "csv", "--within", "2"});
  EXPECT_EQ(calm.status, 0);
  EXPECT_EQ(calm.err, "");
  // Certificate 000005 has exactly 2 months left and is listed with --within 2, so the window
  // includes its last month.
  EXPECT_EQ(calm.out,
            "kind,id,expiry,months_left,status\r\n"
            "certificate,000001,2015-12,-130,expired\r\n"
            "certificate,000005,2026-12,2,expiring\r\n");
}

TEST(ReportCommand, UnreadableExpiryFirstAndStoresAbsentOrDamaged) {
  ScratchDir dir;
  set_installation_rid(kCommandRid);
  // Neither store exists, and the report is still a complete document with an empty list. It also
  // shows 12 as the window when --within is not given.
  const CommandRun nothing = run(run_report_command, {"expiry", "--format", "json", "--as-of", "2026-12"});
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.out,
            "{\"format_version\":1,\"report\":\"expiry\",\"now\":\"2026-12\",\"within\":12,\"records\":[]}\n");

  // Month 13 can be stored but is no date. The report prints it as it stands, leaves months_left
  // empty, and puts the entry ahead of even the expired ones.
  write_ca_store({key_expiring(0x33, 0x13, 0x27)});
  // Four stray bytes after one whole record: the record is reported, and the damage is then named
  // on the error stream.
  write_file("certif.bin", certificate_expiring(1, 0x12, 0x15) + "torn");
  const CommandRun r = run(run_report_command, {"expiry", "--format", "csv", "--as-of", "2026-12"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "kind,id,expiry,months_left,status\r\n"
            "ca_key,33,2027-13,,unreadable\r\n"
            "certificate,000001,2015-12,-132,expired\r\n");
  EXPECT_EQ(r.err,
            "sigilmaker: report expiry: CA key 33 has an expiry that is no date: 2027-13\n"
            "sigilmaker: certif.bin is damaged after record 1: it ends inside a record, or a read failed\n");

  // One wrong form each: a word, a month above 12, a month of one digit and a year of two digits.
  for (const char* month : {"December", "2026-13", "2026-1", "26-12"}) {
    SCOPED_TRACE(month);
    const CommandRun bad_now = run(run_report_command, {"expiry", "--as-of", month});
    EXPECT_EQ(bad_now.status, 2);
    EXPECT_EQ(bad_now.out, "");
    EXPECT_EQ(bad_now.err, std::string("sigilmaker: report expiry: --as-of takes YYYY-MM, not \"") + month +
                               "\"; see sigilmaker report expiry --help\n");
  }
  // The environment no longer moves the month: the clock decides without --as-of.
  ScopedEnv old_hook("SIGILMAKER_NOW", "2001-01");
  const CommandRun clock = run(run_report_command, {"expiry", "--format", "json"});
  // The month printed depends on the day the test runs, so the test can only state which month it
  // must not be.
  EXPECT_EQ(clock.out.find("\"now\":\"2001-01\""), std::string::npos) << clock.out;
}

// More entries than one pass places: the order must hold across passes.
TEST(ReportCommand, OrderHoldsAcrossPasses) {
  ScratchDir dir;
  set_installation_rid(kCommandRid);
  // The expected place of one entry. The bucket counts months from 2000-01, so 2027-02 gives 27 *
  // 12 + 2 - 1 = 325, and -1 sorts entries without a date before all others.
  struct Want {
    int bucket;  // -1 for an expiry that is no date
    std::string id;
  };
  std::vector<Want> want;
  std::vector<CaKeyRecord> keys;
  // A fixed seed gives the same stores on every run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  // A linear congruential generator. The unsigned product wraps around modulo 2^32, which is well
  // defined. The lowest eight bits are dropped because they repeat after short periods.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
  // Packs a number from 0 to 99 into two decimal digits: 47 becomes 4 << 4 | 7, which is 0x47.
  auto bcd = [](int v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); };
  for (int i = 0; i < 40; ++i) {
    // The year is drawn before the month, here and in the certificate loop. The remainder by 13
    // gives 0 to 12, so about one entry in thirteen has no date.
    const int year = static_cast<int>(next() % 100), month = static_cast<int>(next() % 13);  // 0: no date
    keys.push_back(key_expiring(static_cast<std::uint8_t>(i), bcd(month), bcd(year)));
    want.push_back(
        {month == 0 ? -1 : year * 12 + month - 1, hex_of(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)})});
  }
  write_ca_store(keys);
  std::string certificates;
  // With the 40 keys this makes 9040 entries spread over at most 1201 buckets, so many share a
  // month and the order among equals is tested as well.
  for (std::uint32_t serial = 1; serial <= 9000; ++serial) {
    const int year = static_cast<int>(next() % 100), month = static_cast<int>(next() % 13);
    certificates += certificate_expiring(serial, bcd(month), bcd(year));
    // Room for six hex digits and the terminating zero. The highest serial, 9000, prints as
    // 002328.
    char id[7];
    std::snprintf(id, sizeof id, "%06X", serial);
    want.push_back({month == 0 ? -1 : year * 12 + month - 1, id});
  }
  write_file("certif.bin", certificates);
  // Keys came first, each store in its order: a stable sort by month is the report's order.
  std::stable_sort(want.begin(), want.end(), [](const Want& a, const Want& b) { return a.bucket < b.bucket; });

  // Counted from 2000-01, the months left equal the bucket. The largest bucket is 99 * 12 + 11 =
  // 1199, so a window of 1200 leaves nothing out and the report must list every entry.
  const CommandRun r = run(run_report_command, {"expiry", "--within", "1200", "--format", "csv", "--as-of", "2000-01"});
  EXPECT_EQ(r.status, 1);
  bool ok = false;
  const auto rows = parse_csv(r.out, ok);
  ASSERT_TRUE(ok);
  // Has to stop the test when it fails, because the loop below indexes rows by the length of want.
  // The extra row is the header.
  ASSERT_EQ(rows.size(), want.size() + 1);
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Comparing the id alone is enough: a key's has two digits, a certificate's six, and none
    // occurs twice. The loop ends at the first mismatch, since one misplaced entry can shift
    // thousands after it.
    if (rows[i + 1][1] != want[i].id) {
      ADD_FAILURE() << "place " << i << ": " << rows[i + 1][1] << " where " << want[i].id << " belongs";
      break;
    }
  }
}

// ------------------------------------------------- standard output and error

// Holds the process's descriptor fd on another file for a test's length.
class Redirected {
 public:
  // The duplicate is taken in the initializer list, before the body points fd at the new file;
  // afterwards the original would be lost.
  Redirected(int fd, const char* path) : fd_(fd), saved_(::dup(fd)) {
    // The descriptor opened here is only needed until dup2 has copied it onto fd. The copy does
    // not inherit the close-on-exec flag.
    const int to = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(to, fd);
    ::close(to);
  }
  // Puts the original file back on the descriptor, which also closes the redirected one, and then
  // releases the spare copy.
  ~Redirected() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

// A full disk under standard output is a failure with its own line, never
// a silent, cut-short register.
TEST(Subcommand, StandardOutputThatCannotBeWritten) {
  ScratchDir dir;
  write_certificate_store();
  const std::string err_path = dir.path() + "/err.txt";
  const char* argv[] = {"sigilmaker", "certificates", "--format", "json"};
  CommandLine line;
  const ParsedCommandLine parsed = parse_command_line(command_table(), 4, argv, line);
  // Declared outside the block so that it can be checked after both descriptors have been
  // restored. A failed check prints to standard output, which inside the block could not be
  // written.
  int status = -1;
  {
    // Empties the buffer of text the test program has already printed, which would otherwise be
    // flushed into the redirected descriptor and lost.
    std::fflush(stdout);
    // On Linux every write to /dev/full fails with ENOSPC, which is where the words about no space
    // left on the device come from.
    Redirected out(1, "/dev/full");
    Redirected err(2, err_path.c_str());
    status = run_command_on_standard_streams(parsed, line, test_rid);
  }
  EXPECT_EQ(status, 1);
  // Both problems are reported, each on its own line: the broken seal first, then the failed
  // output.
  EXPECT_EQ(read_file(err_path),
            "sigilmaker: certif.bin: 1 certificate record fails its seal\n"
            "sigilmaker: certificates: standard output cannot be written: No space left on device\n");
}

// ----------------------------------------------------------- the writer

TEST(CommandOutput, Utf8SequenceLengths) {
  // Pairs a byte string with the length of the valid sequence at its start, 0 meaning there is
  // none. The zeros cover a sequence cut short (C3), a second byte that is no continuation (C328),
  // overlong forms (C0AF, E08080), a surrogate (EDA080), values above U+10FFFF (F4908080,
  // F5808080) and a continuation byte alone (80).
  struct Case {
    const char* hex;
    int want;
  } cases[] = {
      {"41", 1},       {"C3A9", 2},     {"C3", 0},     {"C328", 0},     {"C0AF", 0},  // overlong
      {"E282AC", 3},   {"E08080", 0},   {"EDA080", 0}, {"EF BF BF", 3}, {"F0908080", 4},
      {"F4908080", 0}, {"F5808080", 0}, {"80", 0},     {"E9", 0},       {"F09F9880", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    // One entry has spaces between its digits, so hex_bytes must skip them to yield three bytes.
    const std::string bytes = hex_bytes(c.hex);
    // The true byte count is passed, so for a lone C3 the function has to answer 0 from the length
    // and must not read a second byte.
    EXPECT_EQ(utf8_sequence_length(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), c.want);
  }
}

}  // namespace
