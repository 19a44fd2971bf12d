// certif.bin lookup by serial number and the sealed append, over store files
// built record by record from the layout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "certstore/certificate_export.h"
#include "certstore/certificate_listing.h"
#include "certstore/certificate_store.h"
#include "operations/certificate_operations.h"
#include "record_fixture.h"
#include "support/file_faults.h"
#include "support/result_compare.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"
#include "support/store_checks.h"

namespace {

constexpr int kNoStore = -1;  // leave certif.bin absent

// The caller's buffer before the lookup: a default serial number and a few
// bytes of its own, so that "everything else unchanged" can be seen.
CertificateRecord caller_buffer(std::uint32_t default_serial) {
  return RecordImage().serial(default_serial).description("mine").issuer("456789FF").put(700, 0x77).record();
}

// Three sound records 000001..000003, the second one with a description.
std::string three_records() {
  return in_use_record(1).bytes() + RecordImage().flag(1).serial(2).description("second").seal().bytes() +
         in_use_record(3).bytes();
}

struct LookupCase {
  const char* name;
  std::function<std::string()> store;  // nullptr: no certif.bin
  std::uint32_t default_serial;
  const char* keys;
  int want;
  // For 0 the stored record expected in the buffer; otherwise the serial
  // number expected in an otherwise unchanged buffer.
  std::function<RecordImage()> found;
  std::uint32_t want_serial;
};

const LookupCase kLookupCases[] = {
    {"no store: typed number (lower case taken as upper) is taken", nullptr, 0, "12ab34\r", 10, nullptr, 0x12AB34},
    {"empty store", [] { return std::string(); }, 0, "000001\r", 10, nullptr, 0x000001},
    {"flag 0 with the wanted number is passed over",
     [] { return RecordImage().flag(0).serial(5).seal().bytes(); }, 0, "000005\r", 10, nullptr, 0x000005},
    {"flag 2 counts as in use, its seal covers the 2",
     [] { return RecordImage().flag(2).serial(5).description("two").seal().bytes(); }, 0, "000005\r", 0,
     [] { return RecordImage().flag(2).serial(5).description("two").seal(); }, 0},
    {"duplicate: the first decides",
     [] {
       return RecordImage().flag(1).serial(7).description("first").seal().bytes() +
              RecordImage().flag(1).serial(7).description("second").seal().bytes();
     },
     0, "000007\r", 0, [] { return RecordImage().flag(1).serial(7).description("first").seal(); }, 0},
    {"duplicate: the first's bad seal gives 12, the field keeps its earlier value",
     [] { return in_use_record(7).break_seal().bytes() + in_use_record(7).bytes(); }, 0x999999,
     "\b\b\b\b\b\b000007\r", 12, nullptr, 0x999999},
    {"three records and stray bytes: found before the tail", [] { return three_records() + std::string(100, 'x'); },
     0, "000002\r", 0, [] { return RecordImage().flag(1).serial(2).description("second").seal(); }, 0},
    {"three records and stray bytes: any other number gives 11, the field keeps its earlier value",
     [] { return three_records() + std::string(100, 'x'); }, 0x999999, "\b\b\b\b\b\b000009\r", 11, nullptr,
     0x999999},
    {"Escape leaves the buffer unchanged", three_records, 0x999999, "\b\b12\x1b", 2, nullptr, 0x999999},
    {"Enter on the default searches it", three_records, 0x000003, "\r", 0, [] { return in_use_record(3); }, 0},
    {"Enter on a short field does nothing", three_records, 0, "00000\r3\r", 0, [] { return in_use_record(3); }, 0},
    {"no default, yet 000000 is searched like any other",
     [] { return in_use_record(1).bytes() + in_use_record(0).bytes(); }, 0, "000000\r", 0,
     [] { return in_use_record(0); }, 0},
};

TEST(LookupCertificate, ResultTable) {
  for (const auto& c : kLookupCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.store) write_file("certif.bin", c.store());
    const std::string before = c.store ? c.store() : std::string();
    ScriptedTerminal term(c.keys);
    CertificateRecord buffer = caller_buffer(c.default_serial);

    EXPECT_EQ(lookup_certificate(scripted_operator(), buffer), c.want);

    EXPECT_FALSE(term.exhausted());
    if (c.found) {
      EXPECT_EQ(record_text(buffer), c.found().bytes());
    } else {
      EXPECT_EQ(record_text(buffer), record_text(caller_buffer(c.want_serial)));
    }
    EXPECT_EQ(file_present("certif.bin"), static_cast<bool>(c.store));
    if (c.store) {
      EXPECT_EQ(read_file("certif.bin"), before);
    }
  }
}

TEST(LookupCertificate, ScreenShowsOnlyThePrompt) {
  ScratchDir dir;
  {
    ScriptedTerminal term("9a\b\r00001\r");  // Enter on a short field is ignored
    CertificateRecord buffer{};
    EXPECT_EQ(lookup_certificate(scripted_operator(), buffer), 10);
    EXPECT_EQ(term.output(), kSerialField + "9A\b \b00001");
  }
  {
    ScriptedTerminal term("\r");
    CertificateRecord buffer = caller_buffer(0x123456);
    EXPECT_EQ(lookup_certificate(scripted_operator(), buffer), 10);
    EXPECT_EQ(term.output(), kSerialField + "123456");
  }
}

// The record of the append tests and its seal, computed independently
// (SHA-1 of bytes 0..1003 with the flag at 1).
RecordImage append_fixture() {
  return RecordImage()
      .serial(1)
      .description("ABC")
      .issuer("456789FF")
      .ca_bits(1024)
      .issuer_bits(1024)
      .exponent_length(1)
      .remainder_length(36)
      .exponent("03")
      .modulus(std::string(128, '\x5A'))
      .capk_index(0x92)
      .certificate(std::string(128, '\xC3'))
      .expiry(0x12, 0x15);
}
const std::string kAppendedImage =
    RecordImage(append_fixture()).flag(1).raw(1004, hex_bytes("B9D07786018FE91756994CDB4FEDBFA6EF3504BB")).bytes();

TEST(AppendCertificate, CreatesTheStoreWithTheSealedRecord) {
  ScratchDir dir;
  const mode_t old_mask = ::umask(022);
  CertificateRecord record = append_fixture().record();
  EXPECT_EQ(append_certificate(record), 0);
  ::umask(old_mask);
  EXPECT_EQ(record_text(record), kAppendedImage);
  EXPECT_EQ(read_file("certif.bin"), kAppendedImage);
  struct stat st {};
  ASSERT_EQ(::stat("certif.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AppendCertificate, GrowsTheStoreByOneRecord) {
  ScratchDir dir;
  // Other serial numbers than the appended record's 000001: a taken one is refused.
  const std::string before = in_use_record(2).bytes() + in_use_record(3).bytes();
  write_file("certif.bin", before);
  CertificateRecord record = append_fixture().flag(7).record();  // any flag becomes 1
  EXPECT_EQ(append_certificate(record), 0);
  EXPECT_EQ(read_file("certif.bin"), before + kAppendedImage);
}

TEST(AppendCertificate, AnyFailureGives7AndLeavesTheStoreAsItWas) {
  for (FileOp op : {FileOp::kOpen, FileOp::kWrite, FileOp::kSync, FileOp::kClose}) {
    SCOPED_TRACE(static_cast<int>(op));
    ScratchDir dir;
    const std::string before = in_use_record(2).bytes() + in_use_record(3).bytes();
    write_file("certif.bin", before);
    CertificateRecord record = append_fixture().record();
    {
      FileFaults faults;
      faults.fail_every(op);
      EXPECT_EQ(append_certificate(record), 7);
    }
    EXPECT_EQ(read_file("certif.bin"), before);
  }
}

// Another instance stored the serial number after this one's lookup found
// it free: the append sees it under the lock and stores nothing (13). A
// damaged store is not appended to (11).
TEST(AppendCertificate, ChecksTheSerialNumberAgainUnderTheLock) {
  struct Case {
    const char* name;
    std::string store;
    int want;
  };
  const Case cases[] = {
      {"serial number stored meanwhile", in_use_record(2).bytes() + in_use_record(1).bytes(), 13},
      {"record not in use", RecordImage().flag(0).serial(1).seal().bytes(), 0},
      {"store ends inside a record", in_use_record(2).bytes() + std::string(100, 'x'), 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file("certif.bin", c.store);
    CertificateRecord record = append_fixture().record();  // serial number 000001
    EXPECT_EQ(append_certificate(record), c.want);
    const std::string want = c.want == 0 ? c.store + kAppendedImage : c.store;
    const std::string after = read_file("certif.bin");
    EXPECT_EQ(after.size(), want.size());
    EXPECT_TRUE(after == want) << "certif.bin is not as expected";
  }
}

// A certif.bin that exists but cannot be read is damaged, never empty: a
// write-only file (the open fails with EACCES, not ENOENT) must not make a
// serial number it holds look free, and a FIFO must not hang anyone.
TEST(CertificateStore, StoreThatCannotBeReadIsNeverTakenForEmpty) {
  const std::string held = in_use_record(1).bytes();
  const std::vector<StoreOperation> operations = {
      {"lookup of the serial number it holds",
       [] {
         ScriptedTerminal term("000001\r");
         CertificateRecord r{};
         return lookup_certificate(scripted_operator(), r);
       },
       11},
      {"listing",
       [] {
         ScriptedTerminal term;
         return list_certificates(scripted_operator());
       },
       11},
      {"export",
       [] {
         ScriptedTerminal term("000001\rexp\r");
         return export_certificate(scripted_operator());
       },
       11},
      {"listing to a stream",
       [] {
         ScriptedTerminal sink;
         return list_certificates_to(sink, nullptr);
       },
       11},
      {"export by serial number",
       [] {
         static constexpr std::uint8_t kHeld[3] = {0x00, 0x00, 0x01};
         return export_certificate_to(kHeld, "exp");
       },
       11},
      {"append",
       [] {
         CertificateRecord record = append_fixture().serial(5).record();
         return append_certificate(record);
       },
       7},
  };
  ScratchDir dir;
  expect_unreadable_store_refused("certif.bin", held, operations);
}

// The search without the dialogue: no key is read and nothing is written.
// The reader takes the store 64 records at a time, so matches and tails sit
// on both sides of that edge.
TEST(FindCertificate, ResultTableWithoutATerminal) {
  const auto records = [](int first, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += in_use_record(static_cast<std::uint32_t>(first + i)).bytes();
    return bytes;
  };
  struct Case {
    const char* name;
    std::function<std::string()> store;  // nullptr: no certif.bin
    std::uint32_t serial;
    int want;
    std::function<RecordImage()> found;  // for 0: the record expected in the buffer
  };
  const Case cases[] = {
      {"no store: the serial number is stored", nullptr, 0x12AB34, 10, nullptr},
      {"the 64th record, last of the first read", [&] { return records(1, 70); }, 64, 0, [] { return in_use_record(64); }},
      {"the 65th record, first of the second read", [&] { return records(1, 70); }, 65, 0,
       [] { return in_use_record(65); }},
      {"70 records, none with the number", [&] { return records(1, 70); }, 0x999999, 10, nullptr},
      {"70 records not in use, then the match",
       [] {
         std::string bytes;
         for (int i = 0; i < 70; ++i) bytes += RecordImage().flag(0).serial(7).seal().bytes();
         return bytes + RecordImage().flag(1).serial(7).description("in use").seal().bytes();
       },
       7, 0, [] { return RecordImage().flag(1).serial(7).description("in use").seal(); }},
      {"match before a tail past the first read", [&] { return records(1, 66) + std::string(1023, 'x'); }, 66, 0,
       [] { return in_use_record(66); }},
      {"no match before a tail past the first read", [&] { return records(1, 66) + std::string(1023, 'x'); }, 0x999999,
       11, nullptr},
      {"the first match's bad seal gives 12", [] { return in_use_record(7).break_seal().bytes() + in_use_record(7).bytes(); },
       7, 12, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.store) write_file("certif.bin", c.store());
    ScriptedTerminal term;
    CertificateRecord buffer = caller_buffer(0x999999);
    const std::uint8_t serial[3] = {static_cast<std::uint8_t>(c.serial >> 16), static_cast<std::uint8_t>(c.serial >> 8),
                                    static_cast<std::uint8_t>(c.serial)};

    EXPECT_EQ(find_certificate(serial, buffer), c.want);

    if (c.found) {
      EXPECT_EQ(record_text(buffer), c.found().bytes());
    } else {
      // 10 stores the number sought; 11 and 12 leave the buffer as it was.
      EXPECT_EQ(record_text(buffer), record_text(caller_buffer(c.want == 10 ? c.serial : 0x999999)));
    }
    EXPECT_EQ(term.output(), "");
    EXPECT_FALSE(term.exhausted());
  }
}

}  // namespace
