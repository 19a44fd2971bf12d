// certif.bin lookup by serial number and the sealed append, over store files
// built record by record from the layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "certstore/certificate_store.h"
#include "console/file_faults.h"
#include "record_fixture.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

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

    EXPECT_EQ(lookup_certificate(buffer), c.want);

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
    EXPECT_EQ(lookup_certificate(buffer), 10);
    EXPECT_EQ(term.output(), kSerialField + "9A\b \b00001");
  }
  {
    ScriptedTerminal term("\r");
    CertificateRecord buffer = caller_buffer(0x123456);
    EXPECT_EQ(lookup_certificate(buffer), 10);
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
  const std::string before = in_use_record(1).bytes() + in_use_record(2).bytes();
  write_file("certif.bin", before);
  CertificateRecord record = append_fixture().flag(7).record();  // any flag becomes 1
  EXPECT_EQ(append_certificate(record), 0);
  EXPECT_EQ(read_file("certif.bin"), before + kAppendedImage);
}

FileOp g_failing_op;
bool fail_chosen_op(FileOp op) { return op == g_failing_op; }

TEST(AppendCertificate, AnyFailureGives7AndLeavesTheStoreAsItWas) {
  for (FileOp op : {FileOp::kOpen, FileOp::kWrite, FileOp::kSync, FileOp::kClose}) {
    SCOPED_TRACE(static_cast<int>(op));
    ScratchDir dir;
    const std::string before = in_use_record(1).bytes() + in_use_record(2).bytes();
    write_file("certif.bin", before);
    g_failing_op = op;
    set_file_fault_hook(fail_chosen_op);
    CertificateRecord record = append_fixture().record();
    EXPECT_EQ(append_certificate(record), 7);
    set_file_fault_hook(nullptr);
    EXPECT_EQ(read_file("certif.bin"), before);
  }
}

}  // namespace
