// The JSON writer of the shell's machine-readable output: string escaping
// and the shape of documents.
#include "text/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonQuote, EscapesWhatJsonRequiresAndKeepsUtf8) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain q1", R"("plain q1")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Bytes that are not well-formed UTF-8 are escaped one by one.
      {"\xe9t\xe9", R"("\u00e9t\u00e9")"},
      {"\xc3", R"("\u00c3")"},                          // cut short at the end
      {"\xc0\xaf", R"("\u00c0\u00af")"},                // overlong
      {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},      // a surrogate
      {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},  // above U+10FFFF
      {"\xe2\x82x", R"("\u00e2\u0082x")"},              // a sequence broken by ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(admin_json_quote(c.text), c.json) << c.json;
}

TEST(JsonValue, DocumentsKeepTheirOrderAndTypes) {
  JsonValue row = JsonValue::object();
  row.set("Queue Name", JsonValue::string("q1"));
  row.set("Msgs", JsonValue::number(-3));
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the exact digits show that
  // numbers are kept as 64-bit integers.
  row.set("Size", JsonValue::number(9007199254740993LL));
  row.set("Secure", JsonValue::boolean(true));
  // A default JsonValue is null, both inside an object and on its own.
  row.set("Route", JsonValue());
  JsonValue table = JsonValue::array();
  table.push(row);
  // Objects print their members in insertion order, separated by ", " with ": " after each label.
  table.push(JsonValue::object());
  EXPECT_EQ(table.dump(),
            R"([{"Queue Name": "q1", "Msgs": -3, "Size": 9007199254740993, "Secure": true, "Route": null}, {}])");
  EXPECT_EQ(JsonValue().dump(), "null");
  // decimal keeps valid JSON number text exactly as given, so "100.0" is not shortened.
  for (const char* number : {"0", "12.5", "-0.25", "100.0", "1e3", "-2.5E-7", "1e+20"}) EXPECT_EQ(JsonValue::decimal(number).dump(), number);
  // Text that is not a JSON number, including "01", "1." and "nan", becomes null rather than
  // invalid JSON.
  for (const char* text : {"", "-", "01", "1.", ".5", "1e", "1e+", "12.5%", "nan", "inf", "1.2.3"}) {
    EXPECT_EQ(JsonValue::decimal(text).dump(), "null") << text;
  }
  EXPECT_EQ(JsonValue::array().dump(), "[]");
}

TEST(JsonValue, RepeatedLabelsStayApart) {
  JsonValue view = JsonValue::object();
  view.set("Name", JsonValue::string("a"));
  view.set("Name", JsonValue::string("b"));
  view.set("Name", JsonValue::string("c"));
  // A repeated label gets " 2", " 3" and so on appended, so no member is replaced, and find looks
  // members up by these stored labels.
  EXPECT_EQ(view.dump(), R"({"Name": "a", "Name 2": "b", "Name 3": "c"})");
  ASSERT_NE(view.find("Name 2"), nullptr);
  EXPECT_EQ(view.find("Name 4"), nullptr);
}

}  // namespace
