/*
 * Tests DateTime's day-count values, whose whole part counts days from 1899-12-30 and whose
 * fraction is the time of day. It covers encoding and decoding, formatting by pattern with
 * TFormatSettings, and parsing with TryStrToDateTime. A date and a time are added to form one
 * value, and DecodeDate and DecodeTime read the two parts back.
 */
#include <gtest/gtest.h>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace {

TEST(DateTime, EpochAndEncoding) {
  EXPECT_EQ(DateTime::EncodeDate(1899, 12, 30), 0);
  // Day 0 is 1899-12-30, so 1900-01-01 is day 2. The years 1900 through 1999 hold 36524 days, with
  // 24 leap days since 1900 is not one, and 2 + 36524 = 36526.
  EXPECT_EQ(DateTime::EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(DateTime::EncodeDate(2000, 1, 1), 36526);
  // 2001 is no leap year, so February 29 is refused.
  EXPECT_THROW(DateTime::EncodeDate(2001, 2, 29), EConvertError);
  EXPECT_THROW(DateTime::EncodeTime(24, 0, 0, 0), EConvertError);
  int y, m, d, h, n, s, z;
  const TDateTime dt = DateTime::EncodeDate(2024, 2, 29) + DateTime::EncodeTime(13, 45, 30, 250);
  DateTime::DecodeDate(dt, y, m, d);
  DateTime::DecodeTime(dt, h, n, s, z);
  EXPECT_EQ(std::make_tuple(y, m, d, h, n, s, z), std::make_tuple(2024, 2, 29, 13, 45, 30, 250));
}

TEST(DateTime, DaysBeforeTheEpochCountTimeForwards) {
  // -1.25 is 1899-12-29 06:00 in the framework's convention.
  int y, m, d, h, n, s, z;
  // On a plain number line -1.25 would fall at 1899-12-28 18:00. Here the whole part picks the
  // day, and the size of the fraction, 0.25 × 24 = 6 hours, counts forwards from that day's
  // midnight.
  DateTime::DecodeDate(-1.25, y, m, d);
  DateTime::DecodeTime(-1.25, h, n, s, z);
  EXPECT_EQ(std::make_tuple(y, m, d, h), std::make_tuple(1899, 12, 29, 6));
  EXPECT_DOUBLE_EQ(DateTime::FromQDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
}

TEST(DateTime, FormatPatterns) {
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.DateSeparator = u'.';
  const TDateTime dt = DateTime::EncodeDate(2023, 7, 4) + DateTime::EncodeTime(9, 5, 7, 30);
  struct Case { const char* pattern; const char* text; };
  // In a pattern, '/' prints the DateSeparator and mm right after h means minutes. Quoted text is
  // copied as it stands, and the doubled quote in 'o''clock' closes and reopens the quote, giving
  // oclock.
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2023-07-04 09:05:07.030"},
      {"d/m/yy", "4.7.23"},
      {"dddd d mmmm", "Tuesday 4 July"},
      {"ddd mmm", "Tue Jul"},
      {"h:mm", "9:05"},
      {"hh:nn am/pm", "09:05 AM"},
      {"\"at\" h 'o''clock'", "at 9 oclock"},
      {"ddddd t", "7.4.2023 9:05"},
      {"dddddd tt", "Tuesday, July 4, 2023 9:05:07"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateTime::Format(QString::fromLatin1(c.pattern), dt, fs), QString::fromLatin1(c.text)) << c.pattern;
  EXPECT_EQ(DateTime::DateTimeToStr(DateTime::EncodeDate(2023, 7, 4), TFormatSettings::Invariant()), QStringLiteral("7/4/2023"));
}

TEST(DateTime, ParsingFollowsTheShortDateOrder) {
  TFormatSettings us = TFormatSettings::Invariant();
  TFormatSettings de = TFormatSettings::Invariant();
  de.DateSeparator = u'.';
  de.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
  TFormatSettings dashes = TFormatSettings::Invariant();
  dashes.DateSeparator = u'-';
  dashes.ShortDateFormat = QStringLiteral("dd-mm-yyyy");
  struct Case { const TFormatSettings* fs; const char* text; bool ok; int y, m, d, h, n, s = 0, z = 0; };
  // Year-first text with dashes is read under any settings, with T or a blank before the time and
  // at most three fraction digits. Other text follows the order of ShortDateFormat, so 04-07-2023
  // under dashes is day first, and 1.2.99 under de is 1 February 1999.
  const Case cases[] = {
      {&us, "7/4/2023", true, 2023, 7, 4, 0, 0},
      {&de, "04.07.2023 10:30", true, 2023, 7, 4, 10, 30},
      {&us, "2023-07-04 10:30:15", true, 2023, 7, 4, 10, 30, 15},
      {&us, "2023-7-4", true, 2023, 7, 4, 0, 0},
      {&us, "2023-07-04T10:30:15.5", true, 2023, 7, 4, 10, 30, 15, 500},
      {&de, " 2023-07-04 10:30:15.123 ", true, 2023, 7, 4, 10, 30, 15, 123},
      {&us, "2023-07-04 10:30:15.1234", false, 0, 0, 0, 0, 0},
      {&us, "2023-07-04 10", false, 0, 0, 0, 0, 0},
      {&us, "2023-07-04 10:30:", false, 0, 0, 0, 0, 0},
      {&us, "20230-07-04", false, 0, 0, 0, 0, 0},
      {&us, "2023-07-04x", false, 0, 0, 0, 0, 0},
      {&dashes, "04-07-2023 10:30", true, 2023, 7, 4, 10, 30},
      {&us, "2/30/2023", false, 0, 0, 0, 0, 0},
      {&us, "hello", false, 0, 0, 0, 0, 0},
      {&us, "", false, 0, 0, 0, 0, 0},
      {&de, "1.2.99", true, 1999, 2, 1, 0, 0},
  };
  for (const Case& c : cases) {
    TDateTime dt = 0;
    const bool ok = DateTime::TryStrToDateTime(QString::fromLatin1(c.text), dt, *c.fs);
    ASSERT_EQ(ok, c.ok) << c.text;
    if (!ok) continue;
    int y, m, d, h, n, s, z;
    DateTime::DecodeDate(dt, y, m, d);
    DateTime::DecodeTime(dt, h, n, s, z);
    EXPECT_EQ(std::make_tuple(y, m, d, h, n, s, z), std::make_tuple(c.y, c.m, c.d, c.h, c.n, c.s, c.z)) << c.text;
  }
}

}  // namespace
