// Message record, header fields, properties and the conversion rules.
#include "message/message.h"
#include "msg_holder.h"
#include "vexa/msg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each output starts as a value the getter must overwrite (0, -1, 99, "x"), so every expectation
// proves the getter actually wrote.
TEST(MessageHeader, NewMessageDefaults) {
    Msg msg;
    ASSERT_EQ(vexaMsg_Create(&msg.m), VEXA_OK);
    int32_t mode = 0, priority = 0;
    int64_t expiration = -1;
    vexaDestination dest = 99;
    const char* id = "x";
    vexaMsgType type;
    EXPECT_EQ(vexaMsg_GetDeliveryMode(msg.m, &mode), VEXA_OK);
    // A new message reports delivery mode 2 and priority 4, the pair that print_test shows as
    // PERSISTENT and 4.
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(vexaMsg_GetPriority(msg.m, &priority), VEXA_OK);
    EXPECT_EQ(priority, 4);
    EXPECT_EQ(vexaMsg_GetExpiration(msg.m, &expiration), VEXA_OK);
    EXPECT_EQ(expiration, 0);
    EXPECT_EQ(vexaMsg_GetDestination(msg.m, &dest), VEXA_OK);
    // Destination 0 and a null message ID are what a message reports before either is set.
    EXPECT_EQ(dest, 0u);
    EXPECT_EQ(vexaMsg_GetMessageID(msg.m, &id), VEXA_OK);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(vexaMsg_GetBodyType(msg.m, &type), VEXA_OK);
    EXPECT_EQ(type, VEXA_MESSAGE_TYPE_MESSAGE);
}

TEST(MessageHeader, SetterChecks) {
    Msg msg;
    ASSERT_EQ(vexaMsg_Create(&msg.m), VEXA_OK);
    // Priority 9 is accepted, while 10 and -1 are refused with VEXA_INVALID_ARG.
    EXPECT_EQ(vexaMsg_SetPriority(msg.m, 10), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaMsg_SetPriority(msg.m, -1), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaMsg_SetPriority(msg.m, 9), VEXA_OK);
    // Mode 22 is accepted but 3 is refused. The refused call leaves 22 in place, as the getter
    // below shows.
    EXPECT_EQ(vexaMsg_SetDeliveryMode(msg.m, 22), VEXA_OK);
    EXPECT_EQ(vexaMsg_SetDeliveryMode(msg.m, 3), VEXA_INVALID_ARG);
    int32_t mode;
    vexaMsg_GetDeliveryMode(msg.m, &mode);
    EXPECT_EQ(mode, 22);
    // A redelivered value of 2 is accepted but reads back as VEXA_FALSE.
    EXPECT_EQ(vexaMsg_SetRedelivered(msg.m, static_cast<vexa_bool>(2)), VEXA_OK);
    vexa_bool redelivered;
    vexaMsg_GetRedelivered(msg.m, &redelivered);
    EXPECT_EQ(redelivered, VEXA_FALSE);
    EXPECT_EQ(vexaMsg_SetMessageID(msg.m, "ID:1"), VEXA_OK);
    const char* id;
    vexaMsg_GetMessageID(msg.m, &id);
    EXPECT_STREQ(id, "ID:1");
    // Setting the ID to nullptr clears it, and the getter then returns nullptr again.
    EXPECT_EQ(vexaMsg_SetMessageID(msg.m, nullptr), VEXA_OK);
    vexaMsg_GetMessageID(msg.m, &id);
    EXPECT_EQ(id, nullptr);
    // Without a destination owner installed, no handle resolves.
    EXPECT_EQ(vexaMsg_SetDestination(msg.m, 1234), VEXA_INVALID_DESTINATION);
    // Handle 0, the value a new message reports, is accepted even though no destination owner is
    // installed.
    EXPECT_EQ(vexaMsg_SetDestination(msg.m, 0), VEXA_OK);
}

TEST(MessageHeader, InvalidAndDestroyedMessages) {
    int32_t p;
    EXPECT_EQ(vexaMsg_GetPriority(nullptr, &p), VEXA_INVALID_MSG);
    // A stack record whose mark is 0 is refused as VEXA_INVALID_MSG, so the validity check depends
    // on the mark and not only on a non-null pointer.
    __vexaMsg fake;
    fake.mark = 0;
    EXPECT_EQ(vexaMsg_GetPriority(&fake, &p), VEXA_INVALID_MSG);
    vexaMsg m;
    ASSERT_EQ(vexaMsg_Create(&m), VEXA_OK);
    // A valid message with a null output pointer yields VEXA_INVALID_ARG. The raw handle is
    // destroyed by hand because no Msg holder owns it.
    EXPECT_EQ(vexaMsg_GetPriority(m, nullptr), VEXA_INVALID_ARG);
    vexaMsg_Destroy(m);
}

TEST(MessageProperties, NameChecksNotFoundAndReplacement) {
    Msg msg;
    ASSERT_EQ(vexaMsg_Create(&msg.m), VEXA_OK);
    // Empty and null names are refused. A name beginning with JMSX is accepted like any other
    // name.
    EXPECT_EQ(vexaMsg_SetIntProperty(msg.m, "", 1), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaMsg_SetIntProperty(msg.m, nullptr, 1), VEXA_INVALID_ARG);
    EXPECT_EQ(vexaMsg_SetIntProperty(msg.m, "JMSXGroupID", 1), VEXA_OK);
    int32_t v;
    EXPECT_EQ(vexaMsg_GetIntProperty(msg.m, "missing", &v), VEXA_NOT_FOUND);
    vexa_bool exists = VEXA_TRUE;
    // PropertyExists answers VEXA_OK with VEXA_FALSE for a missing name, where the typed getters
    // return VEXA_NOT_FOUND.
    EXPECT_EQ(vexaMsg_PropertyExists(msg.m, "missing", &exists), VEXA_OK);
    EXPECT_EQ(exists, VEXA_FALSE);

    ASSERT_EQ(vexaMsg_SetIntProperty(msg.m, "a", 1), VEXA_OK);
    ASSERT_EQ(vexaMsg_SetStringProperty(msg.m, "b", "x"), VEXA_OK);
    // Setting "a" again with another type replaces both type and value, and "a" keeps its first
    // position in the name order below.
    ASSERT_EQ(vexaMsg_SetStringProperty(msg.m, "a", "second"), VEXA_OK);
    vexaMsgField field;
    ASSERT_EQ(vexaMsg_GetProperty(msg.m, "a", &field), VEXA_OK);
    EXPECT_EQ(field.type, VEXA_FIELD_TYPE_UTF8);
    EXPECT_STREQ(field.data.utf8Value, "second");
    // The size 7 for "second" counts six letters plus the terminating null.
    EXPECT_EQ(field.size, 7u);

    // Names come back in the order they were first set.
    vexaMsgEnum e;
    ASSERT_EQ(vexaMsg_GetPropertyNames(msg.m, &e), VEXA_OK);
    std::vector<std::string> names;
    const char* name;
    while (vexaMsgEnum_GetNextName(e, &name) == VEXA_OK) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"JMSXGroupID", "a", "b"}));
    // Once the enumeration is used up, it keeps returning VEXA_NOT_FOUND.
    EXPECT_EQ(vexaMsgEnum_GetNextName(e, &name), VEXA_NOT_FOUND);
    vexaMsgEnum_Destroy(e);

    // ClearProperties removes every property, including the replaced "a".
    ASSERT_EQ(vexaMsg_ClearProperties(msg.m), VEXA_OK);
    EXPECT_EQ(vexaMsg_GetIntProperty(msg.m, "a", &v), VEXA_NOT_FOUND);
}

// After 100 names are stored, every seventh one (0, 7, …, 98, fifteen names) is overwritten,
// checking that lookup and replacement still work as the property count grows.
TEST(MessageProperties, ManyPropertiesStayFindable) {
    Msg msg;
    ASSERT_EQ(vexaMsg_Create(&msg.m), VEXA_OK);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(vexaMsg_SetIntProperty(msg.m, ("p" + std::to_string(i)).c_str(), i), VEXA_OK);
    for (int i = 0; i < 100; i += 7)
        ASSERT_EQ(vexaMsg_SetIntProperty(msg.m, ("p" + std::to_string(i)).c_str(), -i), VEXA_OK);
    for (int i = 0; i < 100; ++i) {
        int32_t v;
        ASSERT_EQ(vexaMsg_GetIntProperty(msg.m, ("p" + std::to_string(i)).c_str(), &v), VEXA_OK);
        // p14 reads -14 and p15 reads 15. p0 reads 0 either way, so it cannot show whether the
        // overwrite happened.
        EXPECT_EQ(v, i % 7 == 0 ? -i : i);
    }
}

TEST(MessageProperties, StringConversions) {
    Msg msg;
    ASSERT_EQ(vexaMsg_Create(&msg.m), VEXA_OK);
    vexaMsg_SetStringProperty(msg.m, "n", "42");
    vexaMsg_SetStringProperty(msg.m, "abc", "abc");
    vexaMsg_SetStringProperty(msg.m, "yes", "yes");
    vexaMsg_SetStringProperty(msg.m, "t", "true");
    vexaMsg_SetStringProperty(msg.m, "big", "300");
    int32_t i;
    int64_t l;
    double d;
    int8_t b;
    vexa_bool flag;
    ASSERT_EQ(vexaMsg_GetIntProperty(msg.m, "n", &i), VEXA_OK);
    EXPECT_EQ(i, 42);
    ASSERT_EQ(vexaMsg_GetLongProperty(msg.m, "n", &l), VEXA_OK);
    EXPECT_EQ(l, 42);
    ASSERT_EQ(vexaMsg_GetDoubleProperty(msg.m, "n", &d), VEXA_OK);
    EXPECT_EQ(d, 42.0);
    // Non-numeric text converts to 0 with VEXA_OK, not with a conversion failure.
    ASSERT_EQ(vexaMsg_GetIntProperty(msg.m, "abc", &i), VEXA_OK);
    EXPECT_EQ(i, 0);
    // Only "true" reads as VEXA_TRUE here. "yes" reads as VEXA_FALSE.
    ASSERT_EQ(vexaMsg_GetBooleanProperty(msg.m, "yes", &flag), VEXA_OK);
    EXPECT_EQ(flag, VEXA_FALSE);
    ASSERT_EQ(vexaMsg_GetBooleanProperty(msg.m, "t", &flag), VEXA_OK);
    EXPECT_EQ(flag, VEXA_TRUE);
    // Cut to the target width without a range check.
    ASSERT_EQ(vexaMsg_GetByteProperty(msg.m, "big", &b), VEXA_OK);
    // 300 cut to a signed byte is 300 - 256 = 44.
    EXPECT_EQ(b, static_cast<int8_t>(300));
}

TEST(MessageProperties, NumericStringForms) {
    Msg msg;
    ASSERT_EQ(vexaMsg_Create(&msg.m), VEXA_OK);
    vexaMsg_SetFloatProperty(msg.m, "f", 1.5f);
    vexaMsg_SetByteProperty(msg.m, "b", -1);
    vexaMsg_SetDoubleProperty(msg.m, "huge", 1e300);
    vexaMsg_SetBooleanProperty(msg.m, "flag", VEXA_TRUE);
    const char* s;
    ASSERT_EQ(vexaMsg_GetStringProperty(msg.m, "f", &s), VEXA_OK);
    // A float becomes text in the six-decimal "%f" form, so 1.5f reads as "1.500000".
    EXPECT_STREQ(s, "1.500000");
    ASSERT_EQ(vexaMsg_GetStringProperty(msg.m, "b", &s), VEXA_OK);
    EXPECT_STREQ(s, "-1");
    int32_t i;
    ASSERT_EQ(vexaMsg_GetIntProperty(msg.m, "b", &i), VEXA_OK);
    EXPECT_EQ(i, -1);
    ASSERT_EQ(vexaMsg_GetStringProperty(msg.m, "flag", &s), VEXA_OK);
    // A true boolean reads as the uppercase text "TRUE".
    EXPECT_STREQ(s, "TRUE");
    // The whole "%f" text of a large double, not one cut to a fixed width.
    ASSERT_EQ(vexaMsg_GetStringProperty(msg.m, "huge", &s), VEXA_OK);
    char expected[400];
    // The expected text comes from the same snprintf, so no digits are hard-coded. 400 bytes holds
    // the 301 integer digits, the point, six decimals and the null.
    std::snprintf(expected, sizeof expected, "%f", 1e300);
    EXPECT_STREQ(s, expected);
    EXPECT_GT(std::strlen(s), 300u);
}

// Every stored type against every getter: OK with the value, or a conversion failure.
TEST(MessageConversion, FullTable) {
    Msg msg;
    ASSERT_EQ(vexaMapMsg_Create(&msg.m), VEXA_OK);
    vexaMapMsg m = msg.m;
    const int32_t arr[] = {1, 2};
    // The map holds one entry per stored type, including a null string and an int array, and each
    // becomes one row of the table.
    ASSERT_EQ(vexaMapMsg_SetString(m, "null", nullptr), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetBoolean(m, "boolean", VEXA_TRUE), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetByte(m, "byte", -5), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetChar(m, "char", 'A'), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetShort(m, "short", -300), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetInt(m, "int", -70000), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetLong(m, "long", -5000000000LL), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetFloat(m, "float", 2.5f), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetDouble(m, "double", -0.25), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetString(m, "string", "12"), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetBytes(m, "bytes", "xyz", 3), VEXA_OK);
    ASSERT_EQ(vexaMapMsg_SetIntArray(m, "array", arr, 2), VEXA_OK);

    // Columns: boolean byte short char int long float double string bytes.
    // Cells: the expected value as text, "F" for a conversion failure.
    struct Row {
        const char* name;
        // The ten cells follow the column order of the comment above, which is also the order of
        // the getter calls in the loop.
        const char* cells[10];
    } rows[] = {
        {"null", {"F", "F", "F", "F", "F", "F", "F", "F", "(nullptr)", "(nullptr)/0"}},
        {"boolean", {"1", "F", "F", "F", "F", "F", "F", "F", "TRUE", "F"}},
        {"byte", {"F", "-5", "-5", "F", "-5", "-5", "F", "F", "-5", "F"}},
        {"char", {"F", "F", "F", "65", "F", "F", "F", "F", "A", "F"}},
        {"short", {"F", "F", "-300", "F", "-300", "-300", "F", "F", "-300", "F"}},
        {"int", {"F", "F", "F", "F", "-70000", "-70000", "F", "F", "-70000", "F"}},
        {"long", {"F", "F", "F", "F", "F", "-5000000000", "F", "F", "-5000000000", "F"}},
        {"float", {"F", "F", "F", "F", "F", "F", "2.5", "2.5", "2.500000", "F"}},
        {"double", {"F", "F", "F", "F", "F", "F", "F", "-0.25", "-0.250000", "F"}},
        {"string", {"0", "12", "12", "F", "12", "12", "12", "12", "12", "F"}},
        {"bytes", {"F", "F", "F", "F", "F", "F", "F", "F", "F", "xyz/3"}},
        {"array", {"F", "F", "F", "F", "F", "F", "F", "F", "F", "F"}},
    };
    // The table shows that a byte widens to short, int and long but not to char or float. The
    // string "12" parses to every numeric type, while an int array converts to nothing, not even
    // to string or bytes.
    for (const Row& row : rows) {
        std::string got[10];
        // VEXA_CONVERSION_FAILED maps to "F" and VEXA_OK maps to the value. Any other status
        // becomes "status N", so an unexpected code shows in the failure message instead of
        // matching a cell.
        auto cell = [](vexa_status st, const std::string& value) {
            return st == VEXA_CONVERSION_FAILED ? std::string("F") : st == VEXA_OK ? value : "status " + std::to_string(st);
        };
        // The outputs are reset on every row, so a failed getter cannot leave a value from the
        // previous row.
        vexa_bool b = VEXA_FALSE;
        int8_t by = 0;
        int16_t sh = 0;
        // The char getter writes a uint16_t, so 'A' appears as 65.
        uint16_t ch = 0;
        int32_t in = 0;
        int64_t lo = 0;
        float fl = 0;
        double db = 0;
        const char* st = nullptr;
        const void* bytes = nullptr;
        uint32_t len = 0;
        vexa_status s;
        s = vexaMapMsg_GetBoolean(m, row.name, &b);
        // std::to_string of VEXA_TRUE gives "1", which is why the boolean cell expects "1".
        got[0] = cell(s, std::to_string(b));
        s = vexaMapMsg_GetByte(m, row.name, &by);
        got[1] = cell(s, std::to_string(by));
        s = vexaMapMsg_GetShort(m, row.name, &sh);
        got[2] = cell(s, std::to_string(sh));
        s = vexaMapMsg_GetChar(m, row.name, &ch);
        got[3] = cell(s, std::to_string(ch));
        s = vexaMapMsg_GetInt(m, row.name, &in);
        got[4] = cell(s, std::to_string(in));
        s = vexaMapMsg_GetLong(m, row.name, &lo);
        got[5] = cell(s, std::to_string(lo));
        s = vexaMapMsg_GetFloat(m, row.name, &fl);
        char fbuf[32];
        // "%g" gives the shortest form, so 2.5f becomes "2.5", -0.25 becomes "-0.25" and a parsed
        // 12 becomes "12".
        std::snprintf(fbuf, sizeof fbuf, "%g", static_cast<double>(fl));
        got[6] = cell(s, fbuf);
        s = vexaMapMsg_GetDouble(m, row.name, &db);
        std::snprintf(fbuf, sizeof fbuf, "%g", db);
        got[7] = cell(s, fbuf);
        s = vexaMapMsg_GetString(m, row.name, &st);
        // A null string result shows as "(nullptr)", which is the expected string cell for the
        // null row.
        got[8] = cell(s, st ? st : "(nullptr)");
        s = vexaMapMsg_GetBytes(m, row.name, &bytes, &len);
        // The bytes cell is the contents, a slash and the length, so the null entry gives
        // "(nullptr)/0" and "xyz" gives "xyz/3".
        got[9] = cell(s, (bytes ? std::string(static_cast<const char*>(bytes), len) : "(nullptr)") + "/" +
                             std::to_string(len));
        // The row name and column index are streamed with a failure so the failing cell can be
        // found.
        for (int c = 0; c < 10; ++c) EXPECT_EQ(got[c], row.cells[c]) << row.name << " column " << c;
    }
    // The string column of the boolean row is "TRUE" for true and "FALSE" for false.
    ASSERT_EQ(vexaMapMsg_SetBoolean(m, "boolean", VEXA_FALSE), VEXA_OK);
    const char* s;
    ASSERT_EQ(vexaMapMsg_GetString(m, "boolean", &s), VEXA_OK);
    EXPECT_STREQ(s, "FALSE");
}

TEST(MessageProperties, ReceivedCopyIsReadOnlyUntilMadeWriteable) {
    Msg msg, copy;
    ASSERT_EQ(vexaTextMsg_Create(&msg.m), VEXA_OK);
    ASSERT_EQ(vexaMsg_SetIntProperty(msg.m, "n", 7), VEXA_OK);
    ASSERT_EQ(vexaTextMsg_SetText(msg.m, "hello"), VEXA_OK);
    ASSERT_EQ(vexaMsg_CreateCopy(msg.m, &copy.m), VEXA_OK);
    // A copy refuses property and body setters with VEXA_MSG_NOT_WRITEABLE until MakeWriteable is
    // called.
    EXPECT_EQ(vexaMsg_SetIntProperty(copy.m, "n", 8), VEXA_MSG_NOT_WRITEABLE);
    EXPECT_EQ(vexaTextMsg_SetText(copy.m, "x"), VEXA_MSG_NOT_WRITEABLE);
    ASSERT_EQ(vexaMsg_MakeWriteable(copy.m), VEXA_OK);
    EXPECT_EQ(vexaMsg_SetIntProperty(copy.m, "n", 8), VEXA_OK);
    const char* text;
    ASSERT_EQ(vexaTextMsg_GetText(copy.m, &text), VEXA_OK);
    // After MakeWriteable the copy keeps its text, takes the new property value 8, and the
    // original still reads 7.
    EXPECT_STREQ(text, "hello");
    int32_t n;
    ASSERT_EQ(vexaMsg_GetIntProperty(copy.m, "n", &n), VEXA_OK);
    EXPECT_EQ(n, 8);
    ASSERT_EQ(vexaMsg_GetIntProperty(msg.m, "n", &n), VEXA_OK);
    EXPECT_EQ(n, 7);
}

TEST(MessageLife, ExpiryAndReferences) {
    Msg msg;
    ASSERT_EQ(vexaMsg_Create(&msg.m), VEXA_OK);
    // A new message has expiration 0 and is not expired. Expiration is compared with wall-clock
    // milliseconds since the epoch.
    EXPECT_FALSE(vex::_vexaMsg_isExpired(msg.m));
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // One millisecond in the past counts as expired, and one hour ahead does not.
    vexaMsg_SetExpiration(msg.m, now - 1);
    EXPECT_TRUE(vex::_vexaMsg_isExpired(msg.m));
    vexaMsg_SetExpiration(msg.m, now + 3600000);
    EXPECT_FALSE(vex::_vexaMsg_isExpired(msg.m));

    vex::_vexaMsg_RetainDebug(msg.m);
    // After an extra retain the record is not reported as released and still answers getters. The
    // Msg holder destroys it at scope end.
    EXPECT_FALSE(vex::_vexaMsg_ReleasedDebug(msg.m));
    int32_t p;
    EXPECT_EQ(vexaMsg_GetPriority(msg.m, &p), VEXA_OK);
}

}  // namespace
