// One custodian's passphrase derivation at the default cost: ours
// (derive_passphrase_key, the check of the parameters around libargon2)
// against libargon2's own argon2id_hash_raw on the same inputs. Nothing
// but the derivation may cost: the ratio is held to 1.05.
#include <argon2.h>

#include <cstdlib>

#include "crypto/passphrase_seal.h"
#include "paired.h"

namespace {

constexpr char kPassphrase[] = "correct horse battery staple";
constexpr std::uint8_t kSalt[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 3};

void BM_PassphraseDerivation(benchmark::State& state) {
  const Argon2Parameters p = kArgon2Defaults;
  run_interleaved(
      state, "Argon2id, defaults (64 MiB, 4 passes, 1 lane)", "derive_passphrase_key", "argon2id_hash_raw",
      {Goal::kCeiling, 1.05},
      [&] {
        PassphraseKey key;
        if (!derive_passphrase_key({kPassphrase, sizeof kPassphrase - 1}, p, kSalt, key).ok()) std::abort();
        benchmark::DoNotOptimize(key.bytes);
      },
      [&] {
        std::uint8_t key[kPassphraseKeySize];
        if (argon2id_hash_raw(p.passes, p.memory_kib, p.lanes, kPassphrase, sizeof kPassphrase - 1, kSalt, sizeof kSalt,
                              key, sizeof key) != ARGON2_OK)
          std::abort();
        benchmark::DoNotOptimize(key);
      });
}
BENCHMARK(BM_PassphraseDerivation)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
