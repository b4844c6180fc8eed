#include "OccapHttpsListReader.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "OccapHttpsCodec.h"
#include "OccapJsonEvents.h"

namespace {

using json = nlohmann::json;

[[noreturn]] void BadAnswer(const std::string& strWhat) {
    throw OccomException(OCCAP_CODE_PROTOCOL_ERROR,
                         OccapFromUtf8("the service's answer is not as agreed: " + strWhat));
}

// Follows the answer's nesting: the top object, its "WorkgroupList" array,
// and the entry objects in it; every other value is skipped whole.
class CWorkgroupListSax : public nlohmann::json_sax<json> {
public:
    bool m_bHaveList = false;
    std::vector<OccapUAWorkgroupListEntry> m_rcEntries;  // moved into the list at the end
    std::string m_strProblem;

    bool null() override { return Scalar(kNull, nullptr); }
    bool boolean(bool) override { return Scalar(kOther, nullptr); }
    bool number_integer(number_integer_t) override { return Scalar(kOther, nullptr); }
    bool number_unsigned(number_unsigned_t) override { return Scalar(kOther, nullptr); }
    bool number_float(number_float_t, const string_t&) override { return Scalar(kOther, nullptr); }
    bool string(string_t& strValue) override { return Scalar(kString, &strValue); }
    bool binary(binary_t&) override { return Scalar(kOther, nullptr); }

    bool start_object(std::size_t) override {
        if (m_nSkip > 0 || (m_nDepth > 0 && !Interesting(true))) return Enter(true);
        ++m_nDepth;
        if (m_nDepth == 3) m_rcFields.assign(3, std::nullopt);
        return true;
    }
    bool end_object() override {
        if (m_nSkip > 0) return Leave();
        if (m_nDepth == 3) {
            static const char* const kNames[] = {"WorkgroupKeyName", "WorkgroupName",
                                                 "WorkgroupDisplayName"};
            for (int i = 0; i < 3; ++i)
                if (!m_rcFields[i]) return Fail(std::string("\"") + kNames[i] + "\" is missing");
            m_rcEntries.push_back(
                {std::move(*m_rcFields[0]), std::move(*m_rcFields[1]), std::move(*m_rcFields[2])});
        }
        --m_nDepth;
        m_strKey.clear();
        return true;
    }
    bool start_array(std::size_t) override {
        if (m_nSkip == 0 && m_nDepth == 0) return Fail("not JSON");  // not an object
        if (m_nSkip > 0 || !Interesting(false)) return Enter(false);
        m_bHaveList = true;
        ++m_nDepth;
        return true;
    }
    bool end_array() override {
        if (m_nSkip > 0) return Leave();
        --m_nDepth;
        m_strKey.clear();
        return true;
    }
    bool key(string_t& strKey) override {
        if (m_nSkip == 0) m_strKey = strKey;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        m_strProblem = "not JSON";
        return false;
    }

private:
    enum EScalar { kNull, kString, kOther };
    // 0 outside, 1 in the top object, 2 in its "WorkgroupList", 3 in an entry.
    int m_nDepth = 0;
    int m_nSkip = 0;  // depth inside a skipped value
    std::string m_strKey;
    std::vector<std::optional<OccomString>> m_rcFields;

    bool Fail(const std::string& strWhat) {
        m_strProblem = strWhat;
        return false;
    }
    bool Enter(bool) {
        ++m_nSkip;
        return true;
    }
    bool Leave() {
        --m_nSkip;
        return true;
    }
    int FieldIndex() const {
        if (m_strKey == "WorkgroupKeyName") return 0;
        if (m_strKey == "WorkgroupName") return 1;
        if (m_strKey == "WorkgroupDisplayName") return 2;
        return -1;
    }
    // Whether a container that starts here is one the reader descends into.
    bool Interesting(bool bObject) {
        if (m_nDepth == 0) return bObject;  // the answer itself
        if (m_nDepth == 1 && m_strKey == "WorkgroupList") {
            if (bObject) {
                m_strProblem = "\"WorkgroupList\" is not an array";
                return false;
            }
            return true;
        }
        if (m_nDepth == 2) {
            if (!bObject) m_strProblem = "an object was expected";
            return bObject;
        }
        if (m_nDepth == 3 && FieldIndex() >= 0) m_strProblem = "\"" + m_strKey + "\" is not a text";
        return false;
    }
    bool Scalar(EScalar eKind, string_t* pValue) {
        if (m_nSkip > 0) return true;
        if (m_nDepth == 0) return Fail("not JSON");  // not an object
        if (m_nDepth == 1 && m_strKey == "WorkgroupList") {
            if (eKind != kNull) return Fail("\"WorkgroupList\" is not an array");
        } else if (m_nDepth == 2) {
            return Fail("an object was expected");
        } else if (m_nDepth == 3) {
            int nIndex = FieldIndex();
            if (nIndex >= 0) {
                if (eKind != kString) return Fail("\"" + m_strKey + "\" is not a text");
                m_rcFields[nIndex] = OccapFromUtf8(*pValue);
            }
        }
        m_strKey.clear();
        return true;
    }
};

}  // namespace

std::optional<OccapUAWorkgroupList> OccapReadWorkgroupListReply(const COccapHttpReply& reply,
                                                                const char* lpOperation) {
    // Refusals and other statuses are small: the document reader says what they are.
    if (reply.m_nStatus != 200) OccapCheckServiceReply(reply, lpOperation);
    CWorkgroupListSax sax;
    const bool bParsed = OccapReadJsonEvents(reply.m_strBody, sax);
    if (!bParsed || !sax.m_strProblem.empty()) {
        // A container where a text or an object was expected is noted and
        // skipped; what is not one JSON object gets the document reader's message.
        if (sax.m_strProblem.empty() || sax.m_strProblem == "not JSON")
            OccapCheckServiceReply(reply, lpOperation);  // not a JSON object: its own message
        BadAnswer(sax.m_strProblem);
    }
    if (!sax.m_bHaveList) return std::nullopt;
    return OccapUAWorkgroupList(std::move(sax.m_rcEntries));
}
