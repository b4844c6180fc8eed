// The request body writer against nlohmann's dump: every body is the text
// dump makes of the same members, and a text that is not UTF-8 is refused.
#include "OccapJsonWriter.h"

#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

OccomString U16(const std::u16string& str) {
    return OccomString(str);
}

// Each case runs its lambda on a fresh writer and takes the body from Done. The body is then
// compared with the expected object, which is built separately with nlohmann.
TEST(OccapJsonWriter, BodiesAreWhatDumpMakesOfTheSameMembers) {
    const struct {
        const char* lpCase;
        std::function<void(COccapJsonWriter&)> write;
        json expected;
    } aCases[] = {
        {"no members", [](COccapJsonWriter&) {}, json::object()},
        {"escapes and control characters",
         [](COccapJsonWriter& w) {
             // The text mixes characters that have a short escape, control characters that do not,
             // and a slash and 0x7f, which dump leaves as they are. The space before "end"
             // matters: without it the hex escape \x7f would swallow the letter e.
             w.Text("T", std::string("q\" b\\ /\b\f\n\r\t\x01\x1f\x7f end"));
         },
         {{"T", "q\" b\\ /\b\f\n\r\t\x01\x1f\x7f end"}}},
        {"UTF-16 texts, null and empty",
         [](COccapJsonWriter& w) {
             // A null string is "" through Text but null through TextOrNull, while an empty string
             // that is not null stays "" in both.
             w.Text("A", U16(u"日本語 \U0001F600"))
                 .Text("B", OccomString())
                 .TextOrNull("C", OccomString())
                 .TextOrNull("D", U16(u""));
         },
         {{"A", "日本語 \xF0\x9F\x98\x80"}, {"B", ""}, {"C", nullptr}, {"D", ""}}},
        {"numbers, flags and lists",
         [](COccapJsonWriter& w) {
             w.Int("N", -2147483648LL)
                 .Bool("Y", true)
                 .Bool("F", false)
                 .FlagOrNull("O", OccomOptionalBool())
                 .FlagOrNull("P", OccomOptionalBool(true))
                 .TextList("L", {U16(u"a\"b"), U16(u"ü")})
                 .TextList("E", {})
                 .TierList(
                     "R", {OwccUsrUserAuthorityTypeAdministrator, OwccUsrUserAuthorityTypeGeneral});
         },
         {{"N", -2147483648LL},
          {"Y", true},
          {"F", false},
          {"O", nullptr},
          {"P", true},
          {"L", {"a\"b", "ü"}},
          {"E", json::array()},
          {"R",
           {static_cast<int>(OwccUsrUserAuthorityTypeAdministrator),
            static_cast<int>(OwccUsrUserAuthorityTypeGeneral)}}}},
        {"member objects",
         [](COccapJsonWriter& w) {
             // Members placed before, between and after the objects show that separators come out
             // right around a nested object, even an empty one.
             w.Text("Before", std::string("x"))
                 .BeginObject("Empty")
                 .EndObject()
                 .BeginObject("User")
                 .Text("Name", std::string("n"))
                 .Null("Gone")
                 .EndObject()
                 .Int("After", 1);
         },
         {{"Before", "x"},
          {"Empty", json::object()},
          {"User", {{"Name", "n"}, {"Gone", nullptr}}},
          {"After", 1}}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.lpCase);
        COccapJsonWriter writer;
        c.write(writer);
        const std::string strBody = writer.Done();
        // With exceptions off, a malformed body gives a discarded value instead of throwing, so
        // the comparison below fails and prints the body.
        const json parsed = json::parse(strBody, nullptr, false);
        EXPECT_EQ(c.expected, parsed) << strBody;
        // The same text as dump, member for member (dump orders members by name).
        EXPECT_EQ(c.expected.dump(), parsed.dump());
        // Bytes are compared only when name order cannot matter. In the last case dump puts After
        // first, although it is written last.
        if (c.expected.size() <= 1) {
            EXPECT_EQ(c.expected.dump(), strBody);
        }
    }
}

TEST(OccapJsonWriter, TextThatIsNotUtf8IsRefused) {
    // In order: a lone continuation byte, two overlong forms of the slash, a surrogate, a value
    // above U+10FFFF, a sequence cut short after good text, and a byte UTF-8 does not use.
    const char* const aTexts[] = {"\x80",         "\xC0\xAF",         "\xE0\x80\xAF",
                                  "\xED\xA0\x80", "\xF4\x90\x80\x80", "ab\xE3\x81",
                                  "\xFF"};
    for (const char* lpText : aTexts) {
        SCOPED_TRACE(testing::PrintToString(std::string(lpText)));
        COccapJsonWriter writer;
        // The refusal has to come from Text itself, before Done is called.
        EXPECT_THROW(writer.Text("T", std::string(lpText)), std::invalid_argument);
        // dump refuses it too.
        EXPECT_THROW(json({{"T", std::string(lpText)}}).dump(), json::type_error);
    }
}

}  // namespace
