// Dates in every form the program stores, shows or reads, and the clock.
#include "base/calendar.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/hex_text.h"

namespace {

// Counting from year 0 keeps the arithmetic plain: parse_month_text and clock_month subtract these
// 24000 months, month_text adds them back.
constexpr long kMonthsTo2000 = 2000L * 12;

bool decimal_byte(std::uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

// from_bcd reads the two halves as digits, whatever they hold.
int from_bcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// Holds for 0 to 99 only: 29 becomes 2 << 4 | 9 = 0x29.
std::uint8_t to_bcd(int value) { return static_cast<std::uint8_t>((value / 10) << 4 | value % 10); }

bool all_digits(const char* text, int n) {
  for (int i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

int digits_value(const char* text, int n) {
  int value = 0;
  for (int i = 0; i < n; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// clock_utc breaks the system clock down in UTC; false when it cannot.
bool clock_utc(std::tm& utc) {
  const std::time_t clock = std::time(nullptr);
  // Cleared first because today_date_text goes on after a failure and must not read indeterminate
  // fields.
  utc = std::tm{};
  return gmtime_r(&clock, &utc) != nullptr;
}

}  // namespace

bool bcd_month_valid(BcdMonth date) {
  if (!decimal_byte(date.month) || !decimal_byte(date.year)) return false;
  const int month = from_bcd(date.month);
  return month >= 1 && month <= 12;
}

bool bcd_month_count(BcdMonth date, long& months) {
  if (!bcd_month_valid(date)) return false;
  // December 2015, stored as 12 15, gives 15 * 12 + 12 - 1 = 191; January 2000 gives 0.
  months = from_bcd(date.year) * 12L + from_bcd(date.month) - 1;
  return true;
}

void bcd_month_digits(BcdMonth date, char text[5]) {
  hex_encode(text, &date.month, 1);
  hex_encode_str(text + 2, &date.year, 1);
}

BcdMonth bcd_month_from_digits(const char* text) {
  BcdMonth date;
  hex_decode(&date.month, text, 1);
  hex_decode(&date.year, text + 2, 1);
  return date;
}

void bcd_month_text(BcdMonth date, char text[8]) {
  text[0] = '2';
  text[1] = '0';
  hex_encode(text + 2, &date.year, 1);
  text[4] = '-';
  hex_encode(text + 5, &date.month, 1);
  text[7] = '\0';
}

void bcd_month_slash_text(BcdMonth date, char text[8]) {
  hex_encode(text, &date.month, 1);
  text[2] = '/';
  text[3] = '2';
  text[4] = '0';
  hex_encode(text + 5, &date.year, 1);
  text[7] = '\0';
}

void bcd_month_end_text(BcdMonth date, char text[11]) {
  bcd_month_text(date, text);
  text[7] = '-';
  // The day is already BCD, so encoding it as hex prints its decimal digits: 0x29 shows as 29.
  const std::uint8_t day = last_day_of_month(date);
  hex_encode_str(text + 8, &day, 1);
}

bool parse_month_text(const char* text, long& months) {
  // The length is tested first, so that the fixed offsets after it stay inside the text.
  if (std::strlen(text) != 7 || text[4] != '-' || !all_digits(text, 4) || !all_digits(text + 5, 2)) return false;
  const int month = digits_value(text + 5, 2);
  if (month < 1 || month > 12) return false;
  // "2015-12" gives 24180 + 11 - 24000 = 191, the count bcd_month_count gives for 12 15, so the
  // two can be compared.
  months = digits_value(text, 4) * 12L + month - 1 - kMonthsTo2000;
  return true;
}

void month_text(long months, char text[8]) {
  const long from_year_0 = months + kMonthsTo2000;
  char full[48];
  // The remainder by 10000 keeps the year to four digits, so that the seven characters copied
  // below end with the month.
  std::snprintf(full, sizeof full, "%04ld-%02ld", from_year_0 / 12 % 10000, from_year_0 % 12 + 1);
  std::memcpy(text, full, 7);
  text[7] = '\0';
}

bool clock_month(long& months) {
  std::tm utc;
  if (!clock_utc(utc)) return false;
  months = (1900L + utc.tm_year) * 12 + utc.tm_mon - kMonthsTo2000;
  return true;
}

bool expiry_in_past(BcdMonth date) {
  long expiry = 0;
  long now = 0;
  // The comparison is strict: a date in the clock's own month has not passed yet. Either
  // conversion failing ends the test before the zeros above could be compared.
  return bcd_month_count(date, expiry) && clock_month(now) && expiry < now;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table unchecked, so callers test its range first. Dividing by 4 is
  // enough here: 2000 is a leap year, and 2100 lies outside the range.
  return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

std::uint8_t last_day_of_month(BcdMonth date) {
  const int month = decimal_byte(date.month) ? from_bcd(date.month) : 0;
  if (month < 1 || month > 12) return 0x31;
  return to_bcd(days_in_month(2000 + from_bcd(date.year), month));
}

bool valid_date_text(const char date[kDateTextSize]) {
  if (!all_digits(date, kDateTextSize)) return false;
  const int year = digits_value(date, 4);
  const int month = digits_value(date + 4, 2);
  const int day = digits_value(date + 6, 2);
  // The month is tested before days_in_month is called, as the order of these conditions guards
  // its table.
  return year >= 2000 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

void today_date_text(char date[kDateTextSize]) {
  std::tm utc;
  clock_utc(utc);  // an unreadable clock gives a date no one would accept
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d", 1900 + utc.tm_year, 1 + utc.tm_mon, utc.tm_mday);
  std::memcpy(date, text, kDateTextSize);
}
