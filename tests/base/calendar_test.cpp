// The calendar's conversions: BCD expiry months, month counts and their
// text, YYYYMMDD dates, month lengths and the clock.
#include "base/calendar.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row goes through the five functions under test in both directions: the date to its count
// and three texts, then the digits back to the date. The refused dates take part too, so the texts
// must write non-decimal nibbles as hex digits, as in 062F.
TEST(BcdMonth, ValidityCountAndTexts) {
  const struct {
    BcdMonth date;
    bool valid;
    // Twelve per year plus the month less one: 12/2015 is 15 * 12 + 11 = 191.
    long count;  // from January 2000, when valid
    const char* text;
    const char* slash_text;
    const char* digits;
  } cases[] = {
      {{0x12, 0x15}, true, 191, "2015-12", "12/2015", "1215"},  {{0x01, 0x00}, true, 0, "2000-01", "01/2000", "0100"},
      {{0x12, 0x99}, true, 1199, "2099-12", "12/2099", "1299"}, {{0x06, 0x27}, true, 329, "2027-06", "06/2027", "0627"},
      {{0x00, 0x15}, false, 0, "2015-00", "00/2015", "0015"},   {{0x13, 0x15}, false, 0, "2015-13", "13/2015", "1315"},
      {{0x0A, 0x15}, false, 0, "2015-0A", "0A/2015", "0A15"},   {{0x1A, 0x15}, false, 0, "2015-1A", "1A/2015", "1A15"},
      {{0x06, 0x2F}, false, 0, "202F-06", "06/202F", "062F"},   {{0x06, 0xA0}, false, 0, "20A0-06", "06/20A0", "06A0"},
      {{0xFF, 0xFF}, false, 0, "20FF-FF", "FF/20FF", "FFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bcd_month_valid(c.date), c.valid);
    // No row expects -7, so finding it again afterwards proves that a refused date leaves the
    // caller's variable alone.
    long count = -7;
    EXPECT_EQ(bcd_month_count(c.date, count), c.valid);
    EXPECT_EQ(count, c.valid ? c.count : -7);
    // Seven characters and the NUL, the length of both 2015-12 and 12/2015; the four digits fit as
    // well.
    char text[8];
    bcd_month_text(c.date, text);
    EXPECT_STREQ(text, c.text);
    bcd_month_slash_text(c.date, text);
    EXPECT_STREQ(text, c.slash_text);
    bcd_month_digits(c.date, text);
    EXPECT_STREQ(text, c.digits);
    const BcdMonth typed = bcd_month_from_digits(c.digits);
    EXPECT_EQ(typed.month, c.date.month);
    EXPECT_EQ(typed.year, c.date.year);
  }
}

TEST(MonthText, ParseAndWrite) {
  const struct {
    const char* text;
    bool valid;
    // Counted from January 2000 and negative before it: 1999-12 is -1, and 0000-01 is -2000 * 12 =
    // -24000.
    long count;
  } cases[] = {
      {"2026-12", true, 323},  {"2000-01", true, 0},       {"1999-12", true, -1},   {"0000-01", true, -24000},
      {"9999-12", true, 95999}, {"2026-13", false, 0},     {"2026-00", false, 0},   {"2026-1", false, 0},
      {"2026/12", false, 0},   {"2026-1a", false, 0},      {"", false, 0},          {"20261-12", false, 0},
      {" 2026-12", false, 0},  {"+026-12", false, 0},      {"2026-12 ", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    long count = -7;
    EXPECT_EQ(parse_month_text(c.text, count), c.valid);
    EXPECT_EQ(count, c.valid ? c.count : -7);
    // The 0 in a refused row is a filler; written back it would give 2000-01, not the row's text.
    if (!c.valid) continue;
    char text[8];
    month_text(c.count, text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(DaysInMonth, LeapYearsAndLastDays) {
  const struct {
    BcdMonth date;
    int days;
    const char* end_text;
  } cases[] = {
      {{0x02, 0x24}, 29, "2024-02-29"}, {{0x02, 0x25}, 28, "2025-02-28"}, {{0x02, 0x00}, 29, "2000-02-29"},
      {{0x02, 0x99}, 28, "2099-02-28"}, {{0x01, 0x15}, 31, "2015-01-31"}, {{0x04, 0x15}, 30, "2015-04-30"},
      {{0x06, 0x15}, 30, "2015-06-30"}, {{0x09, 0x15}, 30, "2015-09-30"}, {{0x11, 0x15}, 30, "2015-11-30"},
      {{0x12, 0x15}, 31, "2015-12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end_text);
    long count = 0;
    ASSERT_TRUE(bcd_month_count(c.date, count));
    // Splits the count back into year and month: 02/2024 is 24 * 12 + 1 = 289, and 289 / 12 gives
    // 24, the remainder 1 gives month 2. This holds for counts from 0 up, which the rows keep to.
    EXPECT_EQ(days_in_month(2000 + static_cast<int>(count / 12), static_cast<int>(count % 12) + 1), c.days);
    char text[11];
    bcd_month_end_text(c.date, text);
    EXPECT_STREQ(text, c.end_text);
  }
  // What is no month still gets a last day, as the export files show it.
  const struct {
    BcdMonth date;
    // In BCD, so 0x31 means the 31st, unlike the plain int days of the table above.
    std::uint8_t last_day;
    const char* end_text;
  } no_month[] = {
      {{0x00, 0x15}, 0x31, "2015-00-31"}, {{0x13, 0x15}, 0x31, "2015-13-31"}, {{0x0B, 0x15}, 0x31, "2015-0B-31"},
      {{0x02, 0x1C}, 0x28, "201C-02-28"}, {{0x02, 0x2A}, 0x28, "202A-02-28"},
  };
  for (const auto& c : no_month) {
    SCOPED_TRACE(c.end_text);
    // A month outside 01 to 12 gets 31, and February of a year with a hex digit gets 28.
    EXPECT_EQ(last_day_of_month(c.date), c.last_day);
    char text[11];
    bcd_month_end_text(c.date, text);
    EXPECT_STREQ(text, c.end_text);
  }
}

TEST(DateText, Validity) {
  const struct {
    const char* text;
    // Years outside 2000 to 2099 are refused even for real days such as 19991231. The malformed
    // texts also have eight characters, so their content must give them away, not their length.
    bool valid;
  } cases[] = {
      {"20240229", true},  {"20250229", false}, {"20000229", true},  {"20001231", true},  {"20990101", true},
      {"19991231", false}, {"21000101", false}, {"20241301", false}, {"20240001", false}, {"20240100", false},
      {"20240431", false}, {"20240430", true},  {"2024010a", false}, {"2024-1-1", false}, {"2024 101", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(valid_date_text(c.text), c.valid);
  }
}

TEST(Clock, TodayAndExpiryInPast) {
  char today[kDateTextSize];
  today_date_text(today);
  // The message passes the length itself and so needs no NUL after the date.
  EXPECT_TRUE(valid_date_text(today)) << std::string(today, kDateTextSize);
  long now = 0;
  ASSERT_TRUE(clock_month(now));
  // 24 * 12 = 288 is January 2024, so the clock must stand later than that month.
  EXPECT_GT(now, 24 * 12);

  EXPECT_TRUE(expiry_in_past({0x01, 0x00}));
  // Holds once the clock has passed December 2025.
  EXPECT_TRUE(expiry_in_past({0x12, 0x25}));
  EXPECT_FALSE(expiry_in_past({0x12, 0x99}));
  // Counted blindly, month 13 of 2000 would be January 2001 and long past; the validity check has
  // to come first.
  EXPECT_FALSE(expiry_in_past({0x13, 0x00}));  // no date: never said to be past
  EXPECT_FALSE(expiry_in_past({0x00, 0x00}));
}

}  // namespace
