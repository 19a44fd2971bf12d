// Writing the benchmark register and reading it raw.
#include "certificate_register.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "certstore/certificate_record.h"
#include "certstore/certificate_store.h"

// Writes certif.bin block by block with consecutive serial numbers, and reads it back raw for a
// byte count that callers can check against records times the record size.
bool write_register(int records, RecordFiller fill, void* context) {
  const int fd = ::open(kCertificateStoreName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  static std::array<std::uint8_t, kRegisterBlock> block;
  const int per_block = static_cast<int>(kRegisterBlock / cert::kSize);
  bool ok = true;
  for (int first = 0; ok && first < records; first += per_block) {
    // Clears bytes left from the previous block, since only the flag and serial are set below.
    block.fill(0);
    const int count = std::min(per_block, records - first);
    for (int i = 0; i < count; ++i) {
      std::uint8_t* r = &block[static_cast<std::size_t>(i) * cert::kSize];
      // Serials start at 1, stored high byte first: 100000 is 0x0186A0, kept as 01 86 A0.
      const int serial = first + i + 1;
      r[cert::kInUse] = 1;
      r[cert::kSerial] = static_cast<std::uint8_t>(serial >> 16);
      r[cert::kSerial + 1] = static_cast<std::uint8_t>(serial >> 8);
      r[cert::kSerial + 2] = static_cast<std::uint8_t>(serial);
      if (fill != nullptr) fill(r, context);
    }
    const auto bytes = static_cast<std::size_t>(count) * cert::kSize;
    ok = ::write(fd, block.data(), bytes) == static_cast<ssize_t>(bytes);
  }
  // close stands first so that it runs even after a failed write.
  return ::close(fd) == 0 && ok;
}

long plain_read() {
  static std::array<std::uint8_t, kRegisterBlock> block;
  const int fd = ::open(kCertificateStoreName, O_RDONLY);
  if (fd < 0) return -1;
  long total = 0;
  // A read error ends the loop as end of file does, leaving a short total.
  for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;) total += n;
  ::close(fd);
  return total;
}
