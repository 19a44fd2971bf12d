// The certificate export files, compared byte for byte (CR LF line ends
// included) with texts assembled here from the file layout, and the files
// left behind by every failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "base/installation.h"
#include "certstore/certificate_export.h"
#include "operations/certificate_operations.h"
#include "crypto/sha256.h"
#include "export_expected.h"
#include "record_fixture.h"
#include "support/file_faults.h"
#include "support/result_compare.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// Handed to write_certificate_files directly. The dialogue and export_certificate_to take no such
// argument, so their tests set the same five bytes with set_installation_rid; with others the
// shared expected texts would not match.
constexpr std::uint8_t kRid[5] = {0xA0, 0x00, 0x00, 0x09, 0x99};
using Serial = std::array<std::uint8_t, 3>;
constexpr Serial kSmallSerial = {0x00, 0x01, 0x2A};  // small_record's

// digest_hex is a digest as hex text; sha256_of_file the SHA-256 of a
// file's bytes as read back, the same way.
std::string digest_hex(const Sha256Digest& digest) { return hex_of(digest.data(), digest.size()); }
std::string sha256_of_file(const std::string& name) {
  const std::string bytes = read_file(name);
  return digest_hex(sha256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// expect_files_named checks that the outcome names exactly these files, in
// this order, each with the SHA-256 of its bytes on the disk.
void expect_files_named(const Outcome& outcome, const std::vector<std::string>& names) {
  // A wrong count ends this function, though not the test that called it, and so keeps the loop
  // from reading entries of outcome.files that were not filled.
  ASSERT_EQ(outcome.file_count, static_cast<int>(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(outcome.files[i].name, names[i]);
    EXPECT_EQ(digest_hex(outcome.files[i].sha256), sha256_of_file(names[i]));
  }
}
TEST(WriteCertificateFiles, WholeFilesByteForByte) {
  // Has to stand before the first write: the file names in these tests are relative, and a name
  // already taken gives 9 instead of 0.
  ScratchDir dir;
  EXPECT_EQ(write_certificate_files("out", kRid, small_record().record()), 0);
  EXPECT_EQ(read_file("out.TXT"), kSmallTxt);
  EXPECT_EQ(read_file("out.XML"), kSmallXml);
}

struct LengthCase {
  const char* name;
  // The first two are in bits, the other two in bytes. ca_bits / 8 is the length of the
  // certificate and issuer_bits / 8 that of the modulus, whose last remainder_length bytes form
  // the remainder. With 1024 bits and 36 bytes it starts at 128 - 36 = 92, hence counting_hex(0x40
  // + 92, 36) in the first row.
  int ca_bits, issuer_bits, exponent_length, remainder_length;
  const char* exponent;
  // Tag, length and value as hex text. A length up to 127 takes one byte, as 96 in 9060; a longer
  // one gets 81 in front, as 128 in 908180. after92 brings its own leading CR LF, because the
  // whole line is missing when the remainder is empty.
  std::string line90, after92, line9f32;  // text file
  // The same bytes without tag and length; an empty remainder is an empty string here, where the
  // text file drops its line.
  std::string xml_exponent, xml_remainder, xml_certificate;
};

// Certificates count up from 00, moduli from 40, so that the bytes taken
// (and where they were taken from) show in the text.
std::vector<LengthCase> length_cases() {
  // The damaged rows show how lengths are bounded. 0x7FFF bits are 4095 bytes, cut to the 248 (F8)
  // of the field, and an exponent length of 0x7FFF is cut to 4. A remainder of 100 bytes from a
  // modulus of 512 / 8 = 64 becomes those 64 bytes. 0xFFF8 and 0xFFFF, read as signed 16-bit
  // numbers, are -8 and -1 and count as 0, which leaves 9000 and 9F3200 without a value.
  return {
      {"Nca 128: two-byte length 81 80; R 36", 1024, 1024, 1, 36, "03", "908180" + counting_hex(0, 128),
       "\r\n9224" + counting_hex(0x40 + 92, 36), "9F320103", "03", counting_hex(0x40 + 92, 36), counting_hex(0, 128)},
      {"Nca 96: one-byte length; exponent 65537", 768, 512, 3, 4, "010001", "9060" + counting_hex(0, 96),
       "\r\n9204" + counting_hex(0x40 + 60, 4), "9F3203010001", "010001", counting_hex(0x40 + 60, 4),
       counting_hex(0, 96)},
      {"Ni = Nca = 144: the last 36 modulus bytes", 1152, 1152, 1, 36, "03", "908190" + counting_hex(0, 144),
       "\r\n9224" + counting_hex(0x40 + 108, 36), "9F320103", "03", counting_hex(0x40 + 108, 36), counting_hex(0, 144)},
      {"R 0: tag 92 absent, empty remainder element", 1408, 1024, 1, 0, "03", "9081B0" + counting_hex(0, 176), kAbsent,
       "9F320103", "03", "", counting_hex(0, 176)},
      {"R above 127: two-byte length 81 DC", 512, 1984, 1, 220, "03", "9040" + counting_hex(0, 64),
       "\r\n9281DC" + counting_hex(0x40 + 28, 220), "9F320103", "03", counting_hex(0x40 + 28, 220), counting_hex(0, 64)},
      {"damaged: lengths beyond their fields are cut to them", 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, "11223344",
       "9081F8" + counting_hex(0, 248), "\r\n9281F8" + counting_hex(0x40, 248), "9F320411223344", "11223344",
       counting_hex(0x40, 248), counting_hex(0, 248)},
      {"damaged: a remainder longer than the modulus is the whole modulus", 512, 512, 1, 100, "03",
       "9040" + counting_hex(0, 64), "\r\n9240" + counting_hex(0x40, 64), "9F320103", "03", counting_hex(0x40, 64),
       counting_hex(0, 64)},
      {"damaged: negative lengths count as 0", 0xFFF8, 0xFFFF, 0xFFFF, 0xFFFF, "03", "9000", kAbsent, "9F3200", "", "",
       ""},
  };
}

TEST(WriteCertificateFiles, LengthsAndTags) {
  for (const auto& c : length_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // Modulus and certificate are filled to their full 248 bytes whatever lengths the case states,
    // so a byte too many, or one from the wrong place, changes the text. Damaged lengths are no
    // error for the writer: those cases also return 0.
    const CertificateRecord record = RecordImage()
                                         .flag(1)
                                         .serial(0x000001)
                                         .issuer("12345678")
                                         .ca_bits(c.ca_bits)
                                         .issuer_bits(c.issuer_bits)
                                         .exponent_length(c.exponent_length)
                                         .remainder_length(c.remainder_length)
                                         .exponent(c.exponent)
                                         .modulus(counting_bytes(0x40, 248))
                                         .capk_index(0x05)
                                         .certificate(counting_bytes(0, 248))
                                         .expiry(0x06, 0x30)
                                         .record();
    EXPECT_EQ(write_certificate_files("out", kRid, record), 0);
    // The text file gives the expiry as month and year, 06/2030, while the XML below gives the
    // last day of that month, 2030-06-30.
    EXPECT_EQ(read_file("out.TXT"),
              txt_head("12345678", "000001", "06/2030", "05") + txt_tail(c.line90, c.after92, c.line9f32));
    EXPECT_EQ(read_file("out.XML"), xml_text("05", "12345678", "000001", "2030-06-30", c.xml_exponent, c.xml_remainder,
                                             c.xml_certificate));
  }
}

// The F characters at the end of the issuer number are dropped in the XML element alone; the text
// file keeps all eight characters. A number made up of F leaves an empty element, not a missing
// one.
TEST(WriteCertificateFiles, BinLosesTrailingFCharacters) {
  const struct {
    const char* issuer;
    const char* bin;
  } cases[] = {{"456789FF", "456789"}, {"45678FFF", "45678"}, {"12345678", "12345678"}, {"FFFFFFFF", ""}};
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issuer);
    // The cases share one directory, and an existing .TXT would make the writer return 9, so each
    // case needs a base name of its own.
    const std::string base = std::string("bin") + c.issuer;
    ASSERT_EQ(write_certificate_files(base.c_str(), kRid, small_record().issuer(c.issuer).record()), 0);
    EXPECT_NE(read_file(base + ".TXT").find(std::string("; -- Issuer Identification: ") + c.issuer + "\r\n"),
              std::string::npos);
    EXPECT_NE(read_file(base + ".XML").find(std::string("<bin>") + c.bin + "</bin>"), std::string::npos);
  }
}

// Checks the last day in two places: as the BCD byte from last_day_of_month, where 0x29 means the
// 29th, and inside the XML date. The text file shows no day, so its line must stay at month and
// year.
TEST(LastDayOfMonth, Table) {
  const struct {
    std::uint8_t month, year, day;
    const char* xml;
    const char* txt;
  } cases[] = {
      {0x02, 0x24, 0x29, "2024-02-29", "02/2024"}, {0x02, 0x25, 0x28, "2025-02-28", "02/2025"},
      {0x02, 0x12, 0x29, "2012-02-29", "02/2012"}, {0x02, 0x00, 0x29, "2000-02-29", "02/2000"},
      {0x11, 0x15, 0x30, "2015-11-30", "11/2015"}, {0x04, 0x15, 0x30, "2015-04-30", "04/2015"},
      {0x10, 0x15, 0x31, "2015-10-31", "10/2015"}, {0x12, 0x15, 0x31, "2015-12-31", "12/2015"},
      {0x13, 0x15, 0x31, "2015-13-31", "13/2015"},  // not a month: 31
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(last_day_of_month({c.month, c.year}), c.day);
    // The expected date serves as base name too. The rows must therefore differ in it, since they
    // share the directory. Month 13 is still exported with result 0.
    ASSERT_EQ(write_certificate_files(c.xml, kRid, small_record().expiry(c.month, c.year).record()), 0);
    EXPECT_NE(read_file(std::string(c.xml) + ".XML").find(std::string("<expiry_date>") + c.xml + "</expiry_date>"),
              std::string::npos);
    EXPECT_NE(read_file(std::string(c.xml) + ".TXT").find(std::string("; -- Expiration Date: ") + c.txt + "\r\n"),
              std::string::npos);
  }
}

struct FailureCase {
  const char* name;
  // Runs inside the new scratch directory and before any fault is set, so the files it writes do
  // not advance the count in fault_nth.
  std::function<void()> setup;
  const char* base;
  FileOp fault_op;
  // Counted from 1 over both files: the first open or sync belongs to the .TXT, the second to the
  // .XML. With 0 the operation named in fault_op does not matter.
  int fault_nth;  // 0: no fault
  // 0 for both files written, 9 for a name already taken, 7 for a file that could not be created
  // or not be completed.
  int want;
  // Every file in the scratch directory afterwards, by name, with its content.
  std::vector<std::pair<std::string, std::string>> files;
};

std::vector<FailureCase> failure_cases() {
  const auto none = [] {};
  // The .TXT is finished before the .XML is opened, which explains what is left. Trouble with the
  // .XML finds a complete .TXT and leaves it there; trouble with the .TXT means that no .XML is
  // begun. A file that breaks off after its creation is removed, but one that was there beforehand
  // keeps its old content.
  return {
      {"existing .TXT: 9, nothing written", [] { write_file("out.TXT", "old"); }, "out", FileOp::kOpen, 0, 9,
       {{"out.TXT", "old"}}},
      {"existing .XML: 9, the complete .TXT stays", [] { write_file("out.XML", "old"); }, "out", FileOp::kOpen, 0, 9,
       {{"out.TXT", kSmallTxt}, {"out.XML", "old"}}},
      {"missing folder: 7", none, "nofolder/out", FileOp::kOpen, 0, 7, {}},
      {"a folder in the name", [] { std::filesystem::create_directory("sub"); }, "sub/out", FileOp::kOpen, 0, 0,
       {{"sub", ""}, {"sub/out.TXT", kSmallTxt}, {"sub/out.XML", kSmallXml}}},
      {"empty base name", none, "", FileOp::kOpen, 0, 0, {{".TXT", kSmallTxt}, {".XML", kSmallXml}}},
      {".TXT cannot be created: 7", none, "out", FileOp::kOpen, 1, 7, {}},
      {".XML cannot be created: 7, the complete .TXT stays", none, "out", FileOp::kOpen, 2, 7,
       {{"out.TXT", kSmallTxt}}},
      {".TXT not written whole: 7, removed", none, "out", FileOp::kWrite, 3, 7, {}},
      {".TXT not synced: 7, removed", none, "out", FileOp::kSync, 1, 7, {}},
      {".XML not synced: 7, removed, the complete .TXT stays", none, "out", FileOp::kSync, 2, 7,
       {{"out.TXT", kSmallTxt}}},
  };
}

TEST(WriteCertificateFiles, FilesLeftBehind) {
  for (const auto& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    c.setup();
    {
      // The faults live in this block alone: the setup ran before it, and the directory is read
      // after it.
      FileFaults faults;
      faults.fail_nth(c.fault_op, c.fault_nth);
      EXPECT_EQ(write_certificate_files(c.base, kRid, small_record().record()), c.want);
    }

    std::vector<std::pair<std::string, std::string>> found;
    // Walks into subfolders, so that sub/out.TXT is found and a stray file at any depth makes the
    // comparison fail.
    for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
      const std::string name = e.path().lexically_relative(".").string();
      // A folder is entered with empty content, as the row with sub expects it.
      found.emplace_back(name, e.is_directory() ? "" : read_file(name));
    }
    // The directory is walked in no fixed order. The files of a case must be listed sorted by name
    // to match.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.files);
  }
}

// The outcome carries the record's serial number and names every file that
// stays, .TXT first, with the SHA-256 of its bytes on the disk; a file that
// is not written, or is removed, is not named.
TEST(WriteCertificateFiles, OutcomeNamesEveryFileThatStays) {
  struct Case {
    const char* name;
    const char* taken;  // a file there beforehand, or nullptr
    FileOp fault_op;
    int fault_nth;  // 0: no fault
    int want;
    // Names what this call has written, not what lies in the directory: the out.XML that was there
    // beforehand is missing from its row.
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"both written", nullptr, FileOp::kOpen, 0, 0, {"out.TXT", "out.XML"}},
      {"existing .XML: the complete .TXT", "out.XML", FileOp::kOpen, 0, 9, {"out.TXT"}},
      {".XML not synced: the complete .TXT", nullptr, FileOp::kSync, 2, 7, {"out.TXT"}},
      {"existing .TXT: none", "out.TXT", FileOp::kOpen, 0, 9, {}},
      {".TXT not synced: none", nullptr, FileOp::kSync, 1, 7, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.taken != nullptr) write_file(c.taken, "old");
    // Declared outside the block, because the files it names are read back and hashed after the
    // faults are gone.
    Outcome written;
    {
      FileFaults faults;
      faults.fail_nth(c.fault_op, c.fault_nth);
      written = write_certificate_files("out", kRid, small_record().record());
    }
    EXPECT_EQ(written, c.want);
    // The serial number is expected even where no file stays, as with the existing .TXT.
    EXPECT_TRUE(written.has_serial);
    EXPECT_EQ(written.serial, kSmallSerial);
    expect_files_named(written, c.named);
    // In this table a list that is not empty starts with out.TXT, so a later failure of the .XML
    // must have left the text whole.
    if (!c.named.empty()) {
      EXPECT_EQ(read_file("out.TXT"), kSmallTxt);
    }
  }
}

// Termination signals are held while an open file is written, flushed,
// synced and closed, never while a file is being opened: an open that
// waits (a slow or odd file system) must still give way to Ctrl-C.
bool signals_held() {
  sigset_t now;
  // With a null set the call changes nothing and just reports the current mask; SIG_BLOCK has no
  // effect then.
  sigprocmask(SIG_BLOCK, nullptr, &now);
  // One of the three signals left free is enough to make the answer false.
  return sigismember(&now, SIGINT) && sigismember(&now, SIGTERM) && sigismember(&now, SIGHUP);
}

TEST(WriteCertificateFiles, SignalsHeldOnlyWhileAnOpenFileIsWritten) {
  ScratchDir dir;
  std::vector<std::pair<FileOp, bool>> ops_seen;  // each operation, and whether the signals were held
  {
    FileFaults faults;
    // The mask is read from within the operation, the one moment at which it tells anything.
    // Returning false lets the operation go ahead, so the export still ends with 0.
    faults.on_each([&](FileOp op) {
      ops_seen.emplace_back(op, signals_held());
      return false;
    });
    EXPECT_EQ(write_certificate_files("out", kRid, small_record().record()), 0);
  }
  int opens = 0;
  for (const auto& [op, held] : ops_seen) {
    SCOPED_TRACE(static_cast<int>(op));
    if (op == FileOp::kOpen) ++opens;
    EXPECT_EQ(held, op != FileOp::kOpen);
  }
  // One open for each file. Without this count the loop above would also pass if no operation had
  // been seen at all.
  EXPECT_EQ(opens, 2);
  sigset_t after;
  sigprocmask(SIG_BLOCK, nullptr, &after);
  // The mask must be given back after the last file, or Ctrl-C would stay blocked for the rest of
  // the program. This takes for granted that SIGINT was free when the test began.
  EXPECT_FALSE(sigismember(&after, SIGINT));
}

struct ExportCase {
  const char* name;
  bool store;  // certif.bin with the small record (serial 00012A) behind another one
  bool bad_seal;
  // \r is Enter, \b rubs out one character and \x1b is Escape. The serial number comes first, then
  // the base name.
  const char* keys;
  int want;
  const char* written;  // base name of the files expected, or nullptr for none
};

// The file name is asked for after the record has been found: the rows with 10 and 12 end at the
// Enter behind the serial number and need no further key. A bare Enter at the name takes the
// default exp00012A, and the nine \b of the second row rub out its nine characters before mine is
// typed. Result 2 is Escape, 10 no such record or no store, 12 a bad seal.
const ExportCase kExportCases[] = {
    {"default name exp00012A", true, false, "00012a\r\r", 0, "exp00012A"},
    {"edited name", true, false, "00012A\r\b\b\b\b\b\b\b\b\bmine\r", 0, "mine"},
    {"Escape at the serial number", true, false, "0001\x1b", 2, nullptr},
    {"Escape at the file name", true, false, "00012A\rzz\x1b", 2, nullptr},
    {"serial number not found", true, false, "00012B\r", 10, nullptr},
    {"no store", false, false, "00012A\r", 10, nullptr},
    {"bad seal", true, true, "00012A\r", 12, nullptr},
};

TEST(ExportCertificate, Dialogue) {
  // The exported files contain this number, and the dialogue has no argument for it; it must be
  // the same as kRid for kSmallTxt and kSmallXml to match.
  set_installation_rid({0xA0, 0x00, 0x00, 0x09, 0x99});
  for (const auto& c : kExportCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.store) {
      RecordImage wanted = small_record();
      if (c.bad_seal) wanted.break_seal();
      // The wanted record comes second, so the search has to pass one with another serial number.
      write_file("certif.bin", in_use_record(1).bytes() + wanted.bytes());
    }
    ScriptedTerminal term(c.keys);
    EXPECT_EQ(export_certificate(scripted_operator()), c.want);
    // The dialogue must not ask for more keys than the case holds.
    EXPECT_FALSE(term.exhausted());
    int files = 0;
    // Counts whatever is there besides the store, so a leftover under an unexpected name is
    // noticed too.
    for (const auto& e : std::filesystem::directory_iterator(".")) files += e.path().filename() != "certif.bin";
    EXPECT_EQ(files, c.written ? 2 : 0);
    if (c.written) {
      EXPECT_EQ(read_file(std::string(c.written) + ".TXT"), kSmallTxt);
      EXPECT_EQ(read_file(std::string(c.written) + ".XML"), kSmallXml);
    }
  }
}

TEST(ExportCertificate, Screen) {
  set_installation_rid({0xA0, 0x00, 0x00, 0x09, 0x99});
  ScratchDir dir;
  write_file("certif.bin", small_record().bytes());
  ScriptedTerminal term("00012a\r\r");
  EXPECT_EQ(export_certificate(scripted_operator()), 0);
  // The whole screen, so nothing may follow the name. The typed a is shown as A, and the default
  // name appears although no key of it was typed.
  EXPECT_EQ(term.output(), kExportCertificateHeading + kSerialField + "00012A" + kExportNamePrompt + "exp00012A");
}

// The dialogue's outcome carries the serial number once it is typed, and
// the files when they are written.
TEST(ExportCertificate, OutcomeCarriesTheSerialNumberTyped) {
  set_installation_rid({0xA0, 0x00, 0x00, 0x09, 0x99});
  struct Case {
    const char* keys;
    int want;
    // Set once Enter has accepted the number, whatever comes later: Escape at the file name and a
    // search without a match both keep it. Escape after 0001 leaves it false, and the serial of
    // that row is a filler that is not compared.
    bool has_serial;
    Serial serial;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"00012a\r\r", 0, true, kSmallSerial, {"exp00012A.TXT", "exp00012A.XML"}},
      {"00012A\rzz\x1b", 2, true, kSmallSerial, {}},
      {"00012B\r", 10, true, {0x00, 0x01, 0x2B}, {}},
      {"0001\x1b", 2, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    ScratchDir dir;
    write_file("certif.bin", small_record().bytes());
    ScriptedTerminal term(c.keys);
    const Outcome exported = export_certificate(scripted_operator());
    EXPECT_EQ(exported, c.want);
    EXPECT_EQ(exported.has_serial, c.has_serial);
    if (c.has_serial) {
      EXPECT_EQ(exported.serial, c.serial);
    }
    expect_files_named(exported, c.named);
  }
}

// The export without the console: the serial number and the base name are
// its arguments, and the files are the ones the program's option writes
// (the same expected texts as the end-to-end story). A certificate that is
// not there, or not sound, writes nothing; the serial number is in the
// outcome either way.
TEST(ExportCertificateTo, FilesWithoutTheConsole) {
  set_installation_rid({0xA0, 0x00, 0x00, 0x09, 0x99});
  struct Case {
    const char* name;
    bool store;
    std::string records;
    Serial serial;
    int want;
  };
  const std::string before = in_use_record(1).bytes();
  // A record has 1024 bytes, so the 100 bytes of the last row are an incomplete one. The number
  // was not found before them, and the result is 11 for the damaged store, not 10.
  const Case cases[] = {
      {"found behind another record", true, before + small_record().bytes(), kSmallSerial, 0},
      {"serial number not found", true, before + small_record().bytes(), {0x00, 0x01, 0x2B}, 10},
      {"no store", false, "", kSmallSerial, 10},
      {"bad seal", true, before + small_record().break_seal().bytes(), kSmallSerial, 12},
      {"store ends inside a record before it", true, before + std::string(100, '\x01'), kSmallSerial, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // The case without a store leaves the file out altogether, which is not the same as an empty
    // one.
    if (c.store) write_file("certif.bin", c.records);
    ScriptedTerminal console;  // stands by only to show that nothing reaches it
    // The base name is the one the dialogue offers by default, but here it is passed in; nothing
    // is asked or derived.
    const Outcome exported = export_certificate_to(c.serial.data(), "exp00012A");
    EXPECT_EQ(exported, c.want);
    EXPECT_TRUE(exported.has_serial);
    EXPECT_EQ(exported.serial, c.serial);
    if (c.want == 0) {
      EXPECT_EQ(read_file("exp00012A.TXT"), kSmallTxt);
      EXPECT_EQ(read_file("exp00012A.XML"), kSmallXml);
      expect_files_named(exported, {"exp00012A.TXT", "exp00012A.XML"});
    } else {
      // Checks the outcome and the directory separately, since a file could be left behind without
      // being named.
      EXPECT_EQ(exported.file_count, 0);
      EXPECT_FALSE(file_present("exp00012A.TXT"));
      EXPECT_FALSE(file_present("exp00012A.XML"));
    }
    EXPECT_EQ(console.output(), "");
    EXPECT_FALSE(console.exhausted());
  }
}

}  // namespace
