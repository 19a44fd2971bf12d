// The register for scripts: `sigilmaker certificates --format json` over a
// certif.bin of 100,000 in-use records as signing leaves them (1984-bit
// issuer moduli, sealed), written to /dev/null, against a plain sequential
// read of the same file, warm in the page cache. Ours is the subcommand's
// own function with its buffered standard output on /dev/null: each record
// has its seal checked (SHA-1 over 1004 bytes) and its issuer modulus
// digested (SHA-256 over 248 bytes), which the plain read does not do.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "app/command_output.h"
#include "app/commands.h"
#include "certificate_register.h"
#include "certstore/certificate_record.h"
#include "paired.h"
#include "storage/record_seal.h"
#include "support/scripted_terminal.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kIssuerBits = 1984;

// fill_certificate completes a record as signing leaves it: description,
// issuer identifier, lengths, exponent 65537, a modulus and a certificate
// that differ from record to record, CAPK index, expiry, then the seal.
void fill_certificate(std::uint8_t* r, void*) {
  const std::uint8_t salt = r[cert::kSerial + 2];
  std::memcpy(r + cert::kDescription, "Banco Exemplo, emissor 42", 25);
  const std::uint8_t issuer[] = {0x47, 0x61, 0x73, 0xFF};
  std::memcpy(r + cert::kIssuerId, issuer, sizeof issuer);
  store_le16(r + cert::kCaBits, kIssuerBits);
  store_le16(r + cert::kIssuerBits, kIssuerBits);
  store_le16(r + cert::kExponentLength, 3);
  store_le16(r + cert::kRemainderLength, 36);
  const std::uint8_t exponent[] = {0x01, 0x00, 0x01};
  std::memcpy(r + cert::kExponent, exponent, sizeof exponent);
  for (std::size_t i = 0; i < cert::kModulusSize; ++i) r[cert::kModulus + i] = static_cast<std::uint8_t>(i * 7 + salt);
  r[cert::kModulus] |= 0x80;
  r[cert::kCapkIndex] = 0x92;
  for (std::size_t i = 0; i < cert::kCertificateSize; ++i)
    r[cert::kCertificate + i] = static_cast<std::uint8_t>(i ^ salt);
  r[cert::kExpiryMonth] = 0x12;
  r[cert::kExpiryYear] = 0x30;
  seal_record(r);
}

// Error lines have nowhere to go here; none are expected.
class Discard : public OutStream {
 public:
  void write(const char*, std::size_t) override {}
};

int list_as_json(int null_fd) {
  FdStream out(null_fd);
  Discard err;
  const char* const args[] = {"--format", "json"};
  const int status = run_certificates_command({out, err, nullptr}, 2, args);
  return out.finish() ? status : -1;
}

void BM_CertificatesAsJson(benchmark::State& state) {
  ScratchDir dir;
  if (!write_register(kRecords, fill_certificate, nullptr)) {
    state.SkipWithError("cannot write certif.bin");
    return;
  }
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const long expected = static_cast<long>(kRecords) * static_cast<long>(cert::kSize);
  // Warm the page cache and check both sides before timing anything.
  if (null_fd < 0 || plain_read() != expected || list_as_json(null_fd) != kCommandOk) {
    state.SkipWithError("the listing or the read went wrong");
    return;
  }
  run_interleaved(
      state, "certificates --format json, 100,000 records to /dev/null", "run_certificates_command",
      "read() in 64 KiB blocks", {Goal::kCeiling, 3.0}, [null_fd] { benchmark::DoNotOptimize(list_as_json(null_fd)); },
      [] { benchmark::DoNotOptimize(plain_read()); });
  ::close(null_fd);
}
BENCHMARK(BM_CertificatesAsJson)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
