// Looking up a serial number that certif.bin does not hold: the full scan of
// a 100,000-record store, warm in the page cache, against a plain sequential
// read of the same file. The lookup is the operator's path, prompt included
// (a scripted terminal types the number); its scan is find_certificate's,
// over StoreReader's 64 KiB reads with records looked at in place. A second
// line shows a bare loop of the same checks over 16 KiB reads, for a sense
// of what a smaller buffer would cost; the store does not use it.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "certificate_register.h"
#include "certstore/certificate_record.h"
#include "certstore/certificate_store.h"
#include "operations/certificate_operations.h"
#include "paired.h"
#include "support/scripted_terminal.h"

namespace {

constexpr int kRecords = 100000;
constexpr std::size_t kLoopBlock = 16 * 1024;
constexpr const char* kAbsentKeys = "FFFFFF\r";  // records hold 000001 .. 0186A0

// buffered_scan is the lookup's checks (in-use flag, then serial) written
// out by hand over records taken from 16 KiB reads; true when a record
// carries the serial.
bool buffered_scan(const std::uint8_t wanted[3]) {
  static std::array<std::uint8_t, kLoopBlock> block;
  const int fd = ::open(kCertificateStoreName, O_RDONLY);
  if (fd < 0) return false;
  bool found = false;
  for (ssize_t n; !found && (n = ::read(fd, block.data(), block.size())) > 0;) {
    for (ssize_t at = 0; at + static_cast<ssize_t>(cert::kSize) <= n; at += cert::kSize) {
      const std::uint8_t* r = &block[static_cast<std::size_t>(at)];
      if (r[cert::kInUse] != 0 && std::memcmp(&r[cert::kSerial], wanted, cert::kSerialSize) == 0) {
        found = true;
        break;
      }
    }
  }
  ::close(fd);
  return found;
}

ResultCode scripted_lookup() {
  ScriptedTerminal keys(kAbsentKeys);
  CertificateRecord record;
  return lookup_certificate(scripted_operator(), record);
}

void BM_AbsentSerialLookup(benchmark::State& state) {
  ScratchDir dir;
  if (!write_register(kRecords, nullptr, nullptr)) {
    state.SkipWithError("cannot write certif.bin");
    return;
  }
  const long expected = static_cast<long>(kRecords) * static_cast<long>(cert::kSize);
  // Warm the page cache and check both sides before timing anything.
  if (plain_read() != expected || scripted_lookup() != ResultCode::kCertificateNotFound) {
    state.SkipWithError("the scan or the read went wrong");
    return;
  }
  if (state.range(0) == 0) {
    run_interleaved(
        state, "absent serial in 100,000 records, warm cache", "lookup_certificate", "read() in 64 KiB blocks",
        {Goal::kCeiling, 1.10}, [] { benchmark::DoNotOptimize(scripted_lookup()); },
        [] { benchmark::DoNotOptimize(plain_read()); });
  } else {
    static constexpr std::uint8_t kWanted[3] = {0xFF, 0xFF, 0xFF};
    run_interleaved(
        state, "what-if: the same scan through a 16 KiB buffer", "scan of 16 KiB reads (bench loop)",
        "read() in 64 KiB blocks", {Goal::kNone, 0}, [] { benchmark::DoNotOptimize(buffered_scan(kWanted)); },
        [] { benchmark::DoNotOptimize(plain_read()); });
  }
}
BENCHMARK(BM_AbsentSerialLookup)->Arg(0)->Arg(1)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
