// The dates of the program, each form converted here and nowhere else:
// expiry months as CA keys and certificates hold them (two BCD bytes, month
// then year, years 2000 to 2099: December 2015 is 12 15), months as counts
// from January 2000 and as "YYYY-MM" text, revocation dates as "YYYYMMDD"
// text, and the clock's month and day (UTC).
#pragma once
#include <cstdint>

// An expiry month as records hold it: month 0x01..0x12 and year 0x00..0x99,
// each byte two decimal digits as its hex halves.
struct BcdMonth {
  std::uint8_t month = 0;
  std::uint8_t year = 0;
};

// bcd_month_valid says whether both bytes are two decimal digits and the
// month lies in 01..12.
bool bcd_month_valid(BcdMonth date);

// bcd_month_count gives the month as a count from January 2000 (0);
// false, months untouched, when it is no date.
bool bcd_month_count(BcdMonth date, long& months);

// bcd_month_digits writes "MMYY" and its terminator, as the operator types
// an expiry and the journal names it; bcd_month_from_digits reads those four
// characters back, unchecked (bcd_month_valid tells whether they were digits
// making a month).
void bcd_month_digits(BcdMonth date, char text[5]);
BcdMonth bcd_month_from_digits(const char* text);

// bcd_month_text writes "20YY-MM" and its terminator; a half above 9 shows
// as its hex digit, so an unreadable date is still shown as it is stored.
// The text of a valid date orders as the date does.
void bcd_month_text(BcdMonth date, char text[8]);

// bcd_month_slash_text writes "MM/20YY" and its terminator, as the listings
// and the export files show an expiry, the halves as hex digits.
void bcd_month_slash_text(BcdMonth date, char text[8]);

// bcd_month_end_text writes the month's last day as "20YY-MM-DD" and its
// terminator, the halves as hex digits, the day from last_day_of_month.
void bcd_month_end_text(BcdMonth date, char text[11]);

// parse_month_text reads "YYYY-MM" (four digits, month 01..12) as a count
// from January 2000, negative before it; false for anything else.
bool parse_month_text(const char* text, long& months);

// month_text writes a count from January 2000 as "YYYY-MM" and its
// terminator, for the years 0 to 9999.
void month_text(long months, char text[8]);

// clock_month gives the system clock's month (UTC) as a count from January
// 2000; false when the clock cannot be read.
bool clock_month(long& months);

// expiry_in_past says whether a valid date lies before the clock's month;
// false for no date, or when the clock cannot be read.
bool expiry_in_past(BcdMonth date);

// days_in_month of a month 1..12 of a year of 2000 to 2099, where every
// fourth year leaps.
int days_in_month(int year, int month);

// last_day_of_month gives the month's last day as BCD (0x28..0x31). The
// year's halves are read as digits whatever they hold; a month that is no
// decimal 01..12 gets 0x31, as the export files have always shown.
std::uint8_t last_day_of_month(BcdMonth date);

// The length of a date as "YYYYMMDD" text.
inline constexpr int kDateTextSize = 8;

// valid_date_text says whether the eight characters are a date YYYYMMDD of
// the years 2000 to 2099.
bool valid_date_text(const char date[kDateTextSize]);

// today_date_text writes the clock's day (UTC) as YYYYMMDD, no terminator.
void today_date_text(char date[kDateTextSize]);
