// Value texts, the destination name order, the column table and the argument
// grammar's keyword tables.
#include "text/format.h"
#include "text/grammar.h"

#include "vexa/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// admin_size_text picks the unit by byte thresholds, not by the rounded text: 1048575 bytes is
// 1023.999 Kb, which prints as "1024.0 Kb" because only 1048576 and up switch to MB. 1073741824 *
// 5 / 2 is 2684354560 bytes, shown as "2.5 GB".
TEST(ValueTexts, SizesBytesTimes) {
  EXPECT_EQ(admin_size_text(0), "0.0 Kb");
  EXPECT_EQ(admin_size_text(1048575), "1024.0 Kb");
  EXPECT_EQ(admin_size_text(1048576), "1.0 MB");
  EXPECT_EQ(admin_size_text(1073741824LL * 5 / 2), "2.5 GB");
  EXPECT_EQ(admin_byte_text(0), "0");
  // admin_byte_text uses KB only for exact multiples of 1024: 10240 is 10 * 1024 and becomes
  // "10KB", while 1536 is 1.5 * 1024 and stays in plain bytes.
  EXPECT_EQ(admin_byte_text(10240), "10KB");
  EXPECT_EQ(admin_byte_text(1536), "1536");
  // 90000 reads as 90 seconds rather than 1.5 minutes, and 3600000 as one hour, so the larger unit
  // is chosen only when it divides the value exactly.
  EXPECT_EQ(admin_time_text(90000), "90sec");
  EXPECT_EQ(admin_time_text(3600000), "1hour");
}

TEST(ValueTexts, DurationsElapsedAndCounts) {
  struct Case {
    std::int64_t value;
    const char* text;
  };
  // Durations count milliseconds: 0 shows "-", values under 1000 stay raw, seconds run up to 999s,
  // and minutes are truncated (1000000 is 16.67 minutes, shown "16m"). 3600000000 is 1000 hours
  // but prints "999h", so hours stop at 999.
  for (const Case& c : {Case{0, "-"}, Case{999, "999"}, Case{1000, "1s"}, Case{60000, "60s"},
                        Case{999999, "999s"}, Case{1000000, "16m"}, Case{3600000000LL, "999h"}}) {
    EXPECT_EQ(admin_duration_text(c.value), c.text) << c.value;
  }
  // Under one minute the elapsed time is seconds with three decimals. From 60000 it is h:mm:ss
  // rounded to whole seconds: 3599500 is 3599.5 s and stays 0:59:59, while one millisecond more
  // gives 1:00:00.
  for (const Case& c : {Case{0, "0.000"}, Case{1500, "1.500"}, Case{59999, "59.999"}, Case{60000, "0:01:00"},
                        Case{3599500, "0:59:59"}, Case{3599501, "1:00:00"}}) {
    EXPECT_EQ(admin_elapsed_text(1000, 1000 + c.value), c.text) << c.value;
  }
  // An end before the start prints zero, not a negative time.
  EXPECT_EQ(admin_elapsed_text(5, 4), "0.000");
  // Counts divide by 1024 and round half down: 1536 is exactly 1.5K and shows "1K", and 1537 shows
  // "2K". 1023488 is 999.5 * 1024 and stays "999K", and one more becomes "1M". Negative counts
  // print "0".
  for (const Case& c : {Case{-3, "0"}, Case{999, "999"}, Case{1000, "1K"}, Case{1536, "1K"}, Case{1537, "2K"},
                        Case{1023488, "999K"}, Case{1023489, "1M"}}) {
    EXPECT_EQ(admin_count_text(c.value), c.text) << c.value;
  }
}

// Names compare level by level and ignore case. A wildcard sorts before a plain level ("a.>" <
// "a.b"), a prefix sorts before its longer names, and "a.b.c" < "a.c" because b < c at the second
// level.
TEST(DestinationOrder, PairsOfValidNames) {
  EXPECT_LT(admin_compare_destination_names("a.>", "a.b"), 0);
  EXPECT_LT(admin_compare_destination_names("a", "a.b"), 0);
  EXPECT_EQ(admin_compare_destination_names("A.b", "a.B"), 0);
  EXPECT_GT(admin_compare_destination_names("b", "A.z"), 0);
  EXPECT_LT(admin_compare_destination_names("a.b.c", "a.c"), 0);
}

TEST(DestinationOrder, InvalidNamesSortLastInATotalOrder) {
  // The list mixes valid names with empty levels, a wildcard before the last level, a leading dot,
  // the empty string and a 128-character name. The long name must count as invalid: if it were
  // valid it would sort between "a" and "m.n".
  std::vector<std::string> names = {"b..c", "z", "a.>.b", ".x", "a", std::string(128, 'e'), "m.n", "", "B..a"};
  // Sorting many shuffles must always give the same order: no comparison
  // contradicts another.
  std::vector<std::string> first = names;
  admin_sort_destination_names(first);
  EXPECT_EQ((std::vector<std::string>(first.begin(), first.begin() + 3)),
            (std::vector<std::string>{"a", "m.n", "z"}));
  // The fixed seed keeps the fifty shuffles the same on every run.
  std::mt19937 random(7);
  for (int i = 0; i < 50; ++i) {
    std::vector<std::string> again = names;
    std::shuffle(again.begin(), again.end(), random);
    admin_sort_destination_names(again);
    EXPECT_EQ(again, first);
  }
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      // Swapping the arguments must give exactly the negated result, so the comparison returns
      // matching magnitudes on both sides and 0 for names that are equal ignoring case.
      EXPECT_EQ(admin_compare_destination_names(a, b), -admin_compare_destination_names(b, a)) << a << " " << b;
      for (const std::string& c : names) {
        // Transitivity is checked over all 729 ordered triples of the nine names. That includes
        // the invalid ones, which must also form a total order among themselves.
        if (admin_compare_destination_names(a, b) < 0 && admin_compare_destination_names(b, c) < 0) {
          EXPECT_LT(admin_compare_destination_names(a, c), 0) << a << " " << b << " " << c;
        }
      }
    }
  }
}

TEST(ColumnTable, AlignmentGapsAndHiddenColumns) {
  const ColumnDescriptor columns[] = {
      {1, "Name", -6, 2}, {2, "Count", 5, 1}, {3, "Last", 4, 3}, {0, nullptr, 0, 0}};
  ColumnTable table(columns);
  ::testing::internal::CaptureStdout();
  table.printHeader();
  table.setText(1, "ab");
  table.setNumber(2, 12);
  table.setText(3, "x");
  table.printRow();
  table.setText(1, "longer-name");
  // The earlier cells are still set here, so only column 1 changes. Its 11 characters overflow the
  // width of 6 without being cut, which pushes the later columns right.
  table.printRow();  // cells keep their text
  table.setVisible(3, false);
  // 1234567 has seven digits, so column 2 grows from 5 to 7.
  table.widenForNumber(2, 1234567);
  table.printRow();
  // Trace of the second row: "ab" is padded to 6, then 2 blanks, then "12" right-aligned in 5,
  // then 1 blank, then "x" right-aligned in 4. With column 3 hidden, the last row still keeps
  // column 2's trailing blank.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Name    Count Last\n"
            "ab         12    x\n"
            "longer-name     12    x\n"
            "longer-name       12 \n");
  EXPECT_EQ(table.width(2), 7);
  EXPECT_FALSE(table.isVisible(3));
  // Ids that no descriptor has read as hidden with width 0; they do not raise an error.
  EXPECT_FALSE(table.isVisible(9));
  EXPECT_EQ(table.width(9), 0);
}

TEST(Grammar, BooleanWords) {
  bool value = false;
  // The boolean words match in any case. The empty word counts as false, and any other word gives
  // VEXA_INVALID_FIELD.
  for (const char* word : {"true", "ENABLE", "enabled", "Yes", "on"}) {
    EXPECT_EQ(admin_read_boolean(word, value), VEXA_OK) << word;
    EXPECT_TRUE(value) << word;
  }
  for (const char* word : {"false", "disable", "DISABLED", "no", "none", "Off", ""}) {
    EXPECT_EQ(admin_read_boolean(word, value), VEXA_OK) << word;
    EXPECT_FALSE(value) << word;
  }
  EXPECT_EQ(admin_read_boolean("maybe", value), VEXA_INVALID_FIELD);
}

TEST(Grammar, TraceListsAndTheirText) {
  vex::vexTraceItemsChange change;
  // The first word without a sign fills set, a "+" word fills add and a "-" word fills remove.
  // admin_trace_text writes them back in that order.
  ASSERT_EQ(admin_read_trace_list("DEFAULT,+SSL,-ACL", change), VEXA_OK);
  EXPECT_EQ(change.set, vex::VEXA_TRACE_DEFAULT);
  EXPECT_EQ(change.add, vex::VEXA_TRACE_SSL);
  EXPECT_EQ(change.remove, vex::VEXA_TRACE_ACL);
  EXPECT_EQ(admin_trace_text(change, 299), "DEFAULT,+SSL,-ACL");
  // Lowercase words are accepted, empty items and leading blanks are skipped, and "_debug" is
  // accepted but does not show in the text.
  ASSERT_EQ(admin_read_trace_list("info,,limits, acl,msg,_debug", change), VEXA_OK);
  EXPECT_EQ(admin_trace_text(change, 299), "INFO,LIMITS,ACL,MSG");
  // The limit cuts the text at that many characters, even in the middle of a word.
  EXPECT_EQ(admin_trace_text(change, 6), "INFO,L");
  // An unknown trace word gives VEXA_NOT_PERMITTED, unlike the VEXA_INVALID_FIELD that the boolean
  // and statistics readers return.
  EXPECT_EQ(admin_read_trace_list("INFO,BOGUS", change), VEXA_NOT_PERMITTED);
}

TEST(Grammar, DetailedStatistics) {
  std::int32_t flags = 0;
  ASSERT_EQ(admin_read_detailed_statistics("producers,routes", flags), VEXA_OK);
  // The two words set two separate bits, 0x2 and 0x8, which together give 0xA.
  EXPECT_EQ(flags, 0xA);
  EXPECT_EQ(admin_detailed_statistics_text(flags), "PRODUCERS,ROUTES");
  ASSERT_EQ(admin_read_detailed_statistics("NONE", flags), VEXA_OK);
  EXPECT_EQ(admin_detailed_statistics_text(flags), "NONE");
  // NONE is accepted only on its own; mixing it with another word is refused.
  EXPECT_EQ(admin_read_detailed_statistics("NONE,PRODUCERS", flags), VEXA_INVALID_FIELD);
  EXPECT_EQ(admin_read_detailed_statistics("everything", flags), VEXA_INVALID_FIELD);
}

TEST(Grammar, ClientTraceStopsAfterTwoPairs) {
  const char* cursor = "client_trace=enabled target=stdout connid=77 statistics=on";
  ClientTrace trace;
  // An empty return means success. The reader takes client_trace and the two pairs after it
  // (target, connid), then leaves the cursor on the blank before "statistics".
  EXPECT_EQ(admin_read_client_trace(cursor, trace), "");
  EXPECT_TRUE(trace.enabled);
  EXPECT_EQ(trace.target, "stdout");
  EXPECT_EQ(trace.connId, 77);
  ASSERT_NE(cursor, nullptr);
  EXPECT_STREQ(cursor, " statistics=on");
}

}  // namespace
