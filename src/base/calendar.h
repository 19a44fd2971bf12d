// The month of an expiry date against the clock: CA keys and certificates
// name their expiry as a month, two BCD digits each of month and year
// (years 2000 to 2099).
#pragma once
#include <cstdint>

// expiry_in_past says whether the month MM/YY (BCD) lies before the current
// month of the system clock, in UTC.
bool expiry_in_past(std::uint8_t bcd_month, std::uint8_t bcd_year);
