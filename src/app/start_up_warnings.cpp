// The start-up warnings: memory not locked, a CA key store others may read,
// records that no process of this program wrote.
#include "app/start_up_warnings.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "base/hex_text.h"
#include "keystore/ca_key_store.h"
#include "storage/journal.h"

void warn_at_start_up(const MemoryLock& lock) {
  switch (lock.state) {
    case MemoryLock::State::kLocked: break;
    case MemoryLock::State::kLimited:
      std::fprintf(stderr,
                   "sigilmaker: warning: memory not locked (locked-memory limit %llu KiB); key material could reach "
                   "swap\n",
                   lock.limit_kib);
      break;
    case MemoryLock::State::kFailed:
      std::fprintf(stderr, "sigilmaker: warning: memory not locked (%s); key material could reach swap\n",
                   std::strerror(lock.error));
      break;
  }
  // Like ssh with a private key: a CA key store others may read is worth a
  // word. stat, never open: whatever stands under that name must not block here.
  struct stat store {};
  if (::stat(kCaKeyStoreName, &store) == 0 && S_ISREG(store.st_mode) && (store.st_mode & 077) != 0) {
    std::fprintf(stderr,
                 "sigilmaker: warning: %s is accessible by group or others (mode %04o); only its owner should read it "
                 "(chmod 600 %s)\n",
                 kCaKeyStoreName, static_cast<unsigned>(store.st_mode & 07777), kCaKeyStoreName);
  }
}

void write_foreign_warnings(OutStream& out) {
  for (int i = 0; i < foreign_record_count(); ++i) {
    const ForeignRecord& found = foreign_record(i);
    const StoreEntry& row = store_entry(found.store);
    char claim[2 * sizeof found.claim + 1];
    hex_encode_str(claim, found.claim, row.claim.size);
    out_printf(out,
               "sigilmaker: warning: %s offset %lld holds a foreign %s (%s %s): no process of this program wrote "
               "it, and it is refused for ever\n",
               row.file_name, static_cast<long long>(found.offset), row.record_name, row.claim.name, claim);
  }
}
