// The register for scripts: `sigilmaker certificates --format json` over a
// certif.bin of 100,000 in-use records as signing leaves them (1984-bit
// issuer moduli, sealed), written to /dev/null, against a plain sequential
// read of the same file, warm in the page cache. Ours is the subcommand's
// own function with its buffered standard output on /dev/null: each record
// has its seal checked (SHA-1 over 1004 bytes) and its issuer modulus
// digested (SHA-256 over 248 bytes), which the plain read does not do.
// Two lines without a goal show the seal check's digest alone: SHA-1 on
// the SHA extensions against OpenSSL's and against mbed TLS's portable C.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "app/command_output.h"
#include "app/command_line.h"
#include "app/commands.h"
#include "certificate_register.h"
#include "certstore/certificate_record.h"
#include "crypto/sha1.h"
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
  const char* const argv[] = {"sigilmaker", "certificates", "--format", "json", nullptr};
  CommandLine line;
  const ParsedCommandLine parsed = parse_command_line(command_table(), 4, argv, line);
  const int status = run_command({out, err, nullptr}, parsed, line);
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
  // The label names the engine the seal checks ran on.
  const char* const ours = sha1_best_engine() == Sha1Engine::kShaNi ? "run_certificates_command (sha-ni)"
                                                                    : "run_certificates_command (mbed TLS)";
  run_interleaved(
      state, "certificates --format json, 100,000 records to /dev/null", ours, "read() in 64 KiB blocks",
      {Goal::kCeiling, 3.0}, [null_fd] { benchmark::DoNotOptimize(list_as_json(null_fd)); },
      [] { benchmark::DoNotOptimize(plain_read()); });
  ::close(null_fd);
}
BENCHMARK(BM_CertificatesAsJson)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr std::size_t kSealedRecords = 10000;

// sealed_records is 10,000 record images of random bytes, made once.
const std::uint8_t* sealed_records() {
  static const std::vector<std::uint8_t> records = [] {
    std::vector<std::uint8_t> r(kSealedRecords * cert::kSize);
    std::mt19937 random(1004);
    for (auto& b : r) b = static_cast<std::uint8_t>(random());
    return r;
  }();
  return records.data();
}

// seal_each computes the seal of every record as record_seal_ok does, on engine.
void seal_each(Sha1Engine engine) {
  std::uint8_t digest[kSha1Size];
  for (std::size_t i = 0; i < kSealedRecords; ++i) {
    Sha1Context context;
    sha1_init(context, engine);
    sha1_update(context, sealed_records() + i * cert::kSize, kSealOffset);
    sha1_final(digest, context);
    benchmark::DoNotOptimize(digest);
  }
}

// seal_each_with_openssl does the same through EVP with SHA-1 fetched once
// and one context for all: OpenSSL 3's one-shot SHA1() fetches the
// algorithm on every call, which costs more than a record's digest.
void seal_each_with_openssl(EVP_MD_CTX* context, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (std::size_t i = 0; i < kSealedRecords; ++i) {
    EVP_DigestInit_ex(context, md, nullptr);
    EVP_DigestUpdate(context, sealed_records() + i * cert::kSize, kSealOffset);
    EVP_DigestFinal_ex(context, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
}

// Argument 0: against OpenSSL's SHA1 (which takes the SHA extensions too);
// 1: against mbed TLS, the engine of processors without them.
void BM_Sha1Seals(benchmark::State& state) {
  if (!sha1_engine_available(Sha1Engine::kShaNi)) {
    state.SkipWithError("this processor has no SHA extensions");
    return;
  }
  const char* const what = "SHA-1 seals of 10,000 records (1004 bytes each)";
  if (state.range(0) == 0) {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (md == nullptr || context == nullptr) {
      state.SkipWithError("OpenSSL has no SHA-1 here");
    } else {
      run_interleaved(
          state, what, "SHA extensions", "OpenSSL EVP SHA1", {Goal::kNone, 0}, [] { seal_each(Sha1Engine::kShaNi); },
          [context, md] { seal_each_with_openssl(context, md); });
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(md);
  } else {
    run_interleaved(
        state, what, "SHA extensions", "mbed TLS", {Goal::kNone, 0}, [] { seal_each(Sha1Engine::kShaNi); },
        [] { seal_each(Sha1Engine::kMbedTls); });
  }
}
BENCHMARK(BM_Sha1Seals)->Arg(0)->Arg(1)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
