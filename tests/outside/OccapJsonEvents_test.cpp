// The client's own JSON reader against nlohmann's parser: for every text the
// same verdict and the same values, in the same order.
#include "OccapJsonEvents.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

// Writes down every value it is handed.
class CRecorder : public nlohmann::json_sax<json> {
public:
    // One string holds the whole sequence, with | after each recorded value, so a single
    // comparison covers order and content: [1,-2] becomes [|uint 1|int -2|]|.
    std::string m_strEvents;
    bool null() override { return Add("null"); }
    bool boolean(bool b) override { return Add(b ? "true" : "false"); }
    bool number_integer(number_integer_t n) override { return Add("int " + std::to_string(n)); }
    bool number_unsigned(number_unsigned_t n) override { return Add("uint " + std::to_string(n)); }
    // Keeps the number's source text and drops the double, so the comparison does not depend on
    // how a double is printed: 1e3 is noted as float 1e3.
    bool number_float(number_float_t, const string_t& s) override { return Add("float " + s); }
    bool string(string_t& s) override { return Add("string " + s); }
    bool binary(binary_t&) override { return Add("binary"); }
    bool start_object(std::size_t) override { return Add("{"); }
    bool key(string_t& s) override { return Add("key " + s); }
    bool end_object() override { return Add("}"); }
    bool start_array(std::size_t) override { return Add("["); }
    bool end_array() override { return Add("]"); }
    // Returning false stops the parse. Position and message are left out, so the two readers may
    // describe a failure differently.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        m_strEvents += "error";
        return false;
    }

private:
    // True tells the parser to go on; false would end the reading early and make a good text look
    // refused.
    bool Add(const std::string& strEvent) {
        m_strEvents += strEvent + "|";
        return true;
    }
};

TEST(OccapJsonEventsTest, AgreesWithNlohmannOnEveryText) {
    // Some integers sit on the edges of 64 bits: 18446744073709551615 still fits the unsigned
    // type, and one more makes nlohmann report a float. The same step lies just below
    // -9223372036854775808. The last four texts give their length because a plain literal would
    // end at the embedded zero byte.
    const std::string aTexts[] = {
        "{}",
        "[]",
        " \t\r\n{ \"a\" : [ 1 , -2 , 3.5 , 1e3 , -0 , 0.0e-1 , true , false , null ] } \n",
        R"({"WorkgroupList":[{"WorkgroupKeyName":"K","WorkgroupName":"営業"}]})",
        "\xEF\xBB\xBF{\"bom\":1}",
        R"("just a text")",
        "42",
        "-",
        "01",
        "1.",
        ".5",
        "1e",
        "1e+",
        "+1",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        R"({"a":1,})",
        "[1,]",
        "[1 2]",
        R"({"a" 1})",
        R"({a:1})",
        "{",
        "[",
        "[[[[]]]]",
        "]",
        "{}}",
        "{} {}",
        "",
        " ",
        "tru",
        "nulll",
        "True",
        R"(["\u0041\u00e9\u30b0"])",
        R"(["\ud83d\ude00"])",
        R"(["\ud83d"])",
        R"(["\ude00"])",
        R"(["\ud83d\u0041"])",
        R"(["\uZZZZ"])",
        R"(["\x"])",
        R"(["\"\\\/\b\f\n\r\t"])",
        "[\"tab\there\"]",
        "[\"\x01\"]",
        "[\"\x7f\"]",
        "[\"\xC3\xA9\"]",
        "[\"\xC0\xAF\"]",
        "[\"\xE0\x80\xAF\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"\xF0\x9F\x98\x80\"]",
        "[\"\xF4\x90\x80\x80\"]",
        "[\"\xFF\"]",
        "[\"\xE3\x81\"]",
        "[\"unterminated",
        "{\"k\":\"v\"",
        std::string("[\"nul\0x\"]", 9),
        std::string("[1]\0", 4),
        std::string("[1] \0junk", 9),
        std::string("[1,\0]", 5)};
    for (const std::string& strText : aTexts) {
        SCOPED_TRACE(strText);
        CRecorder mine, theirs;
        const bool bMine = OccapReadJsonEvents(strText, mine);
        // The last argument makes nlohmann strict: text after the first value, as in {} {}, is
        // refused.
        const bool bTheirs = json::sax_parse(strText, &theirs, json::input_format_t::json, true);
        EXPECT_EQ(bTheirs, bMine);
        // Events are compared for accepted texts alone; before a refusal the two readers may have
        // handed over different amounts.
        if (bTheirs) {
            EXPECT_EQ(theirs.m_strEvents, mine.m_strEvents);
        } else {
            EXPECT_NE(std::string::npos, mine.m_strEvents.find("error"));
        }
    }
}

// Deep nesting costs a byte per level, never the stack.
TEST(OccapJsonEventsTest, DeepNestingIsRead) {
    // The verdict alone is checked here, without nlohmann. The recorder still gathers two
    // characters per bracket, 400000 in all.
    std::string strText(100000, '[');
    strText += std::string(100000, ']');
    CRecorder mine;
    EXPECT_TRUE(OccapReadJsonEvents(strText, mine));
}

}  // namespace
