// Expiry months against the system clock.
#include "base/calendar.h"

#include <ctime>

namespace {

int from_bcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

}  // namespace

bool expiry_in_past(std::uint8_t bcd_month, std::uint8_t bcd_year) {
  const std::time_t clock = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&clock, &utc) == nullptr) return false;
  const long now = (1900L + utc.tm_year) * 12 + utc.tm_mon;
  const long expiry = (2000L + from_bcd(bcd_year)) * 12 + (from_bcd(bcd_month) - 1);
  return expiry < now;
}
