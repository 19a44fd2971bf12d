// Verifying the journal of a register of 100,000 certificates: journal.log
// holds the opening and start entries, three CA keys and, per certificate
// signed, its intent and its entry (their fields as a signing writes them,
// the entry naming the intent), certif.bin the
// 100,000 records and cak.bin the three keys. All of it is warm in the page
// cache; the reference reads the same three files in 64 KiB blocks. Two
// lines without a goal explain the digests' share: the SHA extensions
// against mbed TLS, and two records at a time against one after the other.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/journal_verify.h"
#include "base/installation.h"
#include "certificate_register.h"
#include "crypto/sha256.h"
#include "paired.h"
#include "storage/journal.h"
#include "support/scripted_terminal.h"

namespace {

constexpr int kCertificates = 100000;
constexpr int kCaKeys = 3;

class Discard : public OutStream {
 public:
  void write(const char*, std::size_t) override {}
};

// JournalFile writes lines chained as the program chains them, without a
// sync for each: only the bytes matter here.
class JournalFile {
 public:
  JournalFile() : file_(std::fopen(kJournalName, "wb")) {}
  ~JournalFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool add(const char* event, const JournalFields& fields) {
    static char line[kJournalLineMax];
    JournalCommon common;
    common.seq = ++seq_;
    common.time = 1797336000 + seq_;
    common.event = event;
    common.prev = prev_;
    const std::size_t n = format_journal_entry(line, sizeof line, common, fields);
    if (n == 0 || file_ == nullptr) return false;
    prev_ = sha256(reinterpret_cast<const std::uint8_t*>(line), n);
    return std::fwrite(line, 1, n, file_) == n && std::fputc('\n', file_) == '\n';
  }
  // add_appended writes the intent an append writes before its record, then
  // the entry's fields with the record's and the intent's.
  bool add_appended(const char* event, JournalFields& fields, const char* store, off_t offset,
                    const std::uint8_t* record) {
    JournalFields intent;
    intent.text("operation", event);
    journal_record_fields(intent, store, offset, record);
    if (!add(kIntentEvent, intent)) return false;
    journal_record_fields(fields, store, offset, record);
    fields.number("intent", seq_);
    return add(event, fields);
  }

 private:
  std::FILE* file_;
  long long seq_ = 0;
  Sha256Digest prev_{};
};

std::array<std::uint8_t, 1024> ca_key_image(int i) {
  std::array<std::uint8_t, 1024> r{};
  r.fill(static_cast<std::uint8_t>(0x40 + i));
  r[0] = 1;
  r[1] = static_cast<std::uint8_t>(0x90 + i);
  return r;
}

void stores_list(JournalFields& f, long long cak_size, long long certif_size) {
  f.begin_list("stores");
  f.begin_object(nullptr);
  f.text("store", "cak.bin");
  f.number("size", cak_size);
  f.end_object();
  f.begin_object(nullptr);
  f.text("store", "certif.bin");
  f.number("size", certif_size);
  f.end_object();
  f.end_list();
}

// write_register_journal writes the three files.
bool write_register_journal() {
  if (!write_register(kCertificates, nullptr, nullptr)) return false;
  JournalFile journal;
  JournalFields opened;
  opened.begin_list("stores");
  for (const char* store : {"cak.bin", "certif.bin"}) {
    opened.begin_object(nullptr);
    opened.text("store", store);
    opened.number("size", 0);
    opened.number("records", 0);
    opened.begin_list("record_sha256");
    opened.end_list();
    opened.end_object();
  }
  opened.end_list();
  JournalFields start;
  start.text("pkcs11_module", "none");
  stores_list(start, 0, 0);
  if (!journal.add(kJournalOpenedEvent, opened) || !journal.add(kJournalStartEvent, start)) return false;

  std::FILE* cak = std::fopen("cak.bin", "wb");
  if (cak == nullptr) return false;
  bool ok = true;
  for (int i = 0; i < kCaKeys && ok; ++i) {
    const auto image = ca_key_image(i);
    ok = std::fwrite(image.data(), 1, image.size(), cak) == image.size();
    JournalFields f;
    f.hex("index", &image[1], 1);
    f.number("bits", 1984);
    f.number("exponent", 3);
    f.text("expiry", "1230");
    f.number("custodians", 2);
    f.text("held", "file");
    f.hex("capk_checksum", image.data() + 20, 20);
    ok = ok && journal.add_appended(kCreateCaKeyEvent, f, "cak.bin", static_cast<off_t>(i) * 1024, image.data());
  }
  ok = std::fclose(cak) == 0 && ok;

  const int fd = ::open("certif.bin", O_RDONLY);
  if (fd < 0) return false;
  std::array<std::uint8_t, 1024> record{};
  for (int i = 0; i < kCertificates && ok; ++i) {
    const off_t offset = static_cast<off_t>(i) * 1024;
    ok = ::pread(fd, record.data(), record.size(), offset) == 1024;
    char request[32];
    std::snprintf(request, sizeof request, "bank%06d.sip", i + 1);
    JournalFields f;
    f.text("file", request);
    f.digest("file_sha256", sha256(reinterpret_cast<const std::uint8_t*>(request), std::strlen(request)));
    const std::uint8_t issuer[] = {0x47, 0x61, 0x73, 0xFF};
    f.hex("issuer", issuer, sizeof issuer);
    f.number("issuer_bits", 1984);
    f.digest("issuer_modulus_sha256", sha256(record.data() + 8, 248));
    f.begin_list("warnings");
    f.end_list();
    f.hex("serial", &record[1], 3);
    const std::uint8_t index = 0x90;
    f.hex("index", &index, 1);
    f.text("expiry", "1230");
    ok = ok && journal.add_appended(kSignCertificateEvent, f, "certif.bin", offset, record.data());
  }
  ::close(fd);
  JournalFields none;
  return ok && journal.add(kJournalExitEvent, none);
}

long read_whole(const char* path) {
  static std::array<std::uint8_t, kRegisterBlock> block;
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return -1;
  long total = 0;
  for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;) total += n;
  ::close(fd);
  return total;
}

long raw_read() { return read_whole(kJournalName) + read_whole("cak.bin") + read_whole("certif.bin"); }

int verify() {
  Discard out, err;
  return verify_journal(out, err, nullptr);
}

void BM_JournalVerify(benchmark::State& state) {
  ScratchDir dir;
  set_installation_rid({0xA0, 0x00, 0x00, 0x09, 0x99});
  if (!write_register_journal()) {
    state.SkipWithError("cannot write the journal and the stores");
    return;
  }
  // Warm the page cache and check both sides before timing anything.
  if (raw_read() <= 0 || verify() != kVerifyOk) {
    state.SkipWithError("the verification or the read went wrong");
    return;
  }
  run_interleaved(
      state, "journal of 100,000 certificates verified, warm cache", "verify_journal",
      "read() of the three files in 64 KiB blocks", {Goal::kCeiling, 3.0},
      [] { benchmark::DoNotOptimize(verify()); }, [] { benchmark::DoNotOptimize(raw_read()); });
}
BENCHMARK(BM_JournalVerify)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

// Records digested in memory (10,000 of 1 KiB, 10 MB), per record one after
// the other, or two at a time.
constexpr std::size_t kDigestedRecords = 10000;

std::vector<std::uint8_t>& digest_records() {
  static std::vector<std::uint8_t> records = [] {
    std::vector<std::uint8_t> r(kDigestedRecords * 1024);
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 131 + (i >> 10));
    return r;
  }();
  return records;
}

void digest_each(Sha256Engine engine) {
  const std::vector<std::uint8_t>& records = digest_records();
  Sha256Digest digest{};
  for (std::size_t i = 0; i < kDigestedRecords; ++i) {
    const std::uint8_t* record = records.data() + i * 1024;
    const std::size_t length = 1024;
    sha256_many(engine, &record, &length, &digest, 1);
    benchmark::DoNotOptimize(digest);
  }
}

void digest_pairs() {
  const std::vector<std::uint8_t>& records = digest_records();
  Sha256Digest digests[2];
  for (std::size_t i = 0; i + 1 < kDigestedRecords; i += 2) {
    const std::uint8_t* pair[2] = {records.data() + i * 1024, records.data() + (i + 1) * 1024};
    const std::size_t lengths[2] = {1024, 1024};
    sha256_many(Sha256Engine::kShaNi, pair, lengths, digests, 2);
    benchmark::DoNotOptimize(digests);
  }
}

void BM_Sha256Engines(benchmark::State& state) {
  if (!sha256_engine_available(Sha256Engine::kShaNi)) {
    state.SkipWithError("this processor has no SHA extensions");
    return;
  }
  run_interleaved(
      state, "SHA-256 of 10,000 records of 1 KiB, one at a time", "SHA extensions", "mbed TLS", {Goal::kNone, 0},
      [] { digest_each(Sha256Engine::kShaNi); }, [] { digest_each(Sha256Engine::kMbedTls); });
}
BENCHMARK(BM_Sha256Engines)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Sha256Pairs(benchmark::State& state) {
  if (!sha256_engine_available(Sha256Engine::kShaNi)) {
    state.SkipWithError("this processor has no SHA extensions");
    return;
  }
  run_interleaved(
      state, "SHA-256 of 10,000 records of 1 KiB on the SHA extensions", "two at a time", "one at a time",
      {Goal::kNone, 0}, [] { digest_pairs(); }, [] { digest_each(Sha256Engine::kShaNi); });
}
BENCHMARK(BM_Sha256Pairs)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
