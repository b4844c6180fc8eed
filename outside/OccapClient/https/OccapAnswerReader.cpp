#include "OccapAnswerReader.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <cstring>

#include "OccapHttpsRecords.h"
#include "OccapJsonEvents.h"

namespace {

using json = nlohmann::json;

bool Required(EOccapField eKind) {
    return eKind != EOccapField::kTextIfText && eKind != EOccapField::kOptBool &&
           eKind != EOccapField::kOptDate && eKind != EOccapField::kOptRecords;
}

// What a value of the wrong kind is called, as the document readers said it.
const char* Mistyped(EOccapField eKind) {
    switch (eKind) {
        case EOccapField::kInt:
            return "is not an integer";
        case EOccapField::kBool:
        case EOccapField::kOptBool:
            return "is not a flag";
        case EOccapField::kDate:
        case EOccapField::kOptDate:
            return "is not a date";
        case EOccapField::kTexts:
        case EOccapField::kTiers:
        case EOccapField::kOptRecords:
            return "is not an array";
        default:
            return "is not a text";
    }
}

std::string Quoted(const char* lpName, const char* lpWhat) {
    return std::string("\"") + lpName + "\" " + lpWhat;
}

// Follows the answer's nesting by a stack of frames: an object read by a
// rule, an entry list, or a list of texts or tiers. Whatever no rule names
// is skipped whole.
class CAnswerSax final : public nlohmann::json_sax<json> {
public:
    CAnswerSax(const COccapRecordRule& rule, void* pRecord) : m_rule(rule), m_pRecord(pRecord) {}

    std::vector<std::string> m_rcProblems;  // the slots of every open object, the top first
    std::vector<bool> m_rcSeen;
    bool m_bObject = false;  // the answer is one JSON object

    bool null() override {
        COccapAnswerValue v;
        v.m_bAbsent = true;
        return Scalar(kNull, v);
    }
    bool boolean(bool bValue) override {
        COccapAnswerValue v;
        v.m_bFlag = bValue;
        return Scalar(kFlag, v);
    }
    bool number_integer(number_integer_t n) override {
        COccapAnswerValue v;
        v.m_nInt = n;
        return Scalar(n < INT32_MIN || n > INT32_MAX ? kBigInteger : kInteger, v);
    }
    bool number_unsigned(number_unsigned_t n) override {
        COccapAnswerValue v;
        v.m_nInt = static_cast<long long>(n);
        return Scalar(n > uint64_t{INT32_MAX} ? kBigInteger : kInteger, v);
    }
    bool number_float(number_float_t, const string_t&) override {
        COccapAnswerValue v;
        return Scalar(kOther, v);
    }
    bool string(string_t& strValue) override {
        COccapAnswerValue v;
        v.m_pText = &strValue;
        return Scalar(kString, v);
    }
    bool binary(binary_t&) override {
        COccapAnswerValue v;
        return Scalar(kOther, v);
    }

    bool start_object(std::size_t) override {
        if (m_nSkip > 0) return Skip();
        if (m_rcFrames.empty()) {
            if (m_bStarted) return false;
            m_bStarted = true;
            OpenObject(m_rule, m_pRecord);
            return true;
        }
        CFrame& f = m_rcFrames.back();
        if (f.m_eType == kEntries) {
            OpenObject(*f.m_pField->m_pEntry, f.m_pField->m_pAppend(f.m_pRecord));
            return true;
        }
        Wrong(f);
        return Skip();
    }
    bool end_object() override {
        if (m_nSkip > 0) return Leave();
        CFrame f = m_rcFrames.back();
        m_rcFrames.pop_back();
        if (m_rcFrames.empty()) {
            m_bObject = true;
            return true;
        }
        // An entry: its first problem in the rule's order is the list's, unless
        // an earlier entry had one.
        std::string strProblem;
        for (size_t i = 0; i < f.m_pRule->m_fields.size() && strProblem.empty(); ++i) {
            const COccapFieldRule& field = f.m_pRule->m_fields[i];
            if (!m_rcProblems[f.m_nSlots + i].empty())
                strProblem = std::move(m_rcProblems[f.m_nSlots + i]);
            else if (!m_rcSeen[f.m_nSlots + i] && Required(field.m_eKind))
                strProblem = Quoted(field.m_lpName, "is missing");
        }
        m_rcProblems.resize(f.m_nSlots);
        m_rcSeen.resize(f.m_nSlots);
        std::string& strList = m_rcProblems[m_rcFrames.back().m_nProblem];
        if (strList.empty()) strList = std::move(strProblem);
        return true;
    }
    bool start_array(std::size_t) override {
        if (m_nSkip > 0) return Skip();
        if (m_rcFrames.empty()) return false;  // not an object
        CFrame& f = m_rcFrames.back();
        if (f.m_eType != kObject) {
            Wrong(f);
            return Skip();
        }
        if (f.m_nKey < 0) return Skip();
        const COccapFieldRule& field = f.m_pRule->m_fields[static_cast<size_t>(f.m_nKey)];
        const EOccapField eKind = field.m_eKind;
        if (eKind != EOccapField::kTexts && eKind != EOccapField::kTiers &&
            eKind != EOccapField::kOptRecords) {
            Wrong(f);
            return Skip();
        }
        if (field.m_pStart) field.m_pStart(f.m_pRecord, true);
        CFrame list;
        list.m_eType = eKind == EOccapField::kOptRecords ? kEntries : kList;
        list.m_pRecord = f.m_pRecord;
        list.m_pField = &field;
        list.m_nProblem = f.m_nSlots + static_cast<size_t>(f.m_nKey);
        m_rcFrames.push_back(list);
        return true;
    }
    bool end_array() override {
        if (m_nSkip > 0) return Leave();
        m_rcFrames.pop_back();
        return true;
    }
    bool key(string_t& strKey) override {
        if (m_nSkip > 0) return true;
        CFrame& f = m_rcFrames.back();
        const auto fields = f.m_pRule->m_fields;
        f.m_nKey = -1;
        // Answers come in the rule's order: the search starts after the last match.
        for (size_t n = 0; n < fields.size(); ++n) {
            const size_t i = (f.m_nNext + n) % fields.size();
            if (std::strcmp(fields[i].m_lpName, strKey.c_str()) == 0 &&
                std::strlen(fields[i].m_lpName) == strKey.size()) {
                f.m_nKey = static_cast<int>(i);
                f.m_nNext = i + 1;
                // The last occurrence counts.
                m_rcProblems[f.m_nSlots + i].clear();
                m_rcSeen[f.m_nSlots + i] = true;
                break;
            }
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum EFrame { kObject, kEntries, kList };
    struct CFrame {
        EFrame m_eType = kObject;
        const COccapRecordRule* m_pRule = nullptr;  // kObject
        void* m_pRecord = nullptr;                  // the record, or the one holding the list
        const COccapFieldRule* m_pField = nullptr;  // kEntries, kList
        size_t m_nSlots = 0;                        // kObject: its first slot
        size_t m_nProblem = 0;                      // kEntries, kList: the list's slot
        int m_nKey = -1;                            // kObject: the field of the current key
        size_t m_nNext = 0;                         // kObject: where the next key is looked for
    };
    enum EScalar { kNull, kFlag, kInteger, kBigInteger, kString, kOther };

    const COccapRecordRule& m_rule;
    void* m_pRecord;
    std::vector<CFrame> m_rcFrames;
    int m_nSkip = 0;  // depth inside a skipped value
    bool m_bStarted = false;

    void OpenObject(const COccapRecordRule& rule, void* pRecord) {
        CFrame f;
        f.m_pRule = &rule;
        f.m_pRecord = pRecord;
        f.m_nSlots = m_rcProblems.size();
        m_rcProblems.resize(f.m_nSlots + rule.m_fields.size());
        m_rcSeen.resize(f.m_nSlots + rule.m_fields.size());
        m_rcFrames.push_back(f);
    }
    bool Skip() {
        ++m_nSkip;
        return true;
    }
    bool Leave() {
        --m_nSkip;
        return true;
    }
    // Notes a value of the wrong kind where the frame expected another.
    void Wrong(CFrame& f) {
        if (f.m_eType == kObject) {
            if (f.m_nKey < 0) return;
            const size_t i = static_cast<size_t>(f.m_nKey);
            const COccapFieldRule& field = f.m_pRule->m_fields[i];
            if (field.m_eKind == EOccapField::kTextIfText)
                m_rcSeen[f.m_nSlots + i] = false;
            else
                m_rcProblems[f.m_nSlots + i] = Quoted(field.m_lpName, Mistyped(field.m_eKind));
            return;
        }
        std::string& strProblem = m_rcProblems[f.m_nProblem];
        if (!strProblem.empty()) return;
        if (f.m_eType == kEntries)
            strProblem = "an object was expected";
        else if (f.m_pField->m_eKind == EOccapField::kTiers)
            strProblem = "a tier is not an integer";
        else
            strProblem = Quoted(f.m_pField->m_lpName, "holds a non-text");
    }
    bool Scalar(EScalar eScalar, COccapAnswerValue& v) {
        if (m_nSkip > 0) return true;
        if (m_rcFrames.empty()) return false;  // not an object
        CFrame& f = m_rcFrames.back();
        if (f.m_eType == kEntries) {
            Wrong(f);
            return true;
        }
        if (f.m_eType == kList) {
            const bool bTiers = f.m_pField->m_eKind == EOccapField::kTiers;
            if (bTiers ? (eScalar != kInteger && eScalar != kBigInteger) : eScalar != kString)
                Wrong(f);
            else if (f.m_pField->m_pSet)
                f.m_pField->m_pSet(f.m_pRecord, v);
            return true;
        }
        if (f.m_nKey < 0) return true;
        const size_t i = static_cast<size_t>(f.m_nKey);
        const COccapFieldRule& field = f.m_pRule->m_fields[i];
        bool bTaken = false;
        switch (field.m_eKind) {
            case EOccapField::kText:
            case EOccapField::kTextIfText:
                bTaken = eScalar == kString;
                break;
            case EOccapField::kLocalDateText:
                bTaken = eScalar == kString;
                if (bTaken) *v.m_pText = OccapLocalDateText(*v.m_pText);
                break;
            case EOccapField::kInt:
                if (eScalar == kBigInteger) {
                    m_rcProblems[f.m_nSlots + i] = Quoted(field.m_lpName, "is out of range");
                    return true;
                }
                bTaken = eScalar == kInteger;
                break;
            case EOccapField::kOptBool:
                bTaken = eScalar == kFlag || eScalar == kNull;
                break;
            case EOccapField::kBool:
                bTaken = eScalar == kFlag;
                break;
            case EOccapField::kOptDate:
                if (eScalar == kNull) {
                    bTaken = true;
                    break;
                }
                [[fallthrough]];
            case EOccapField::kDate:
                bTaken = eScalar == kString && OccapParseWireDate(*v.m_pText, v.m_date);
                break;
            case EOccapField::kOptRecords:
                if (eScalar == kNull) {
                    if (field.m_pStart) field.m_pStart(f.m_pRecord, false);
                    return true;
                }
                break;
            default:  // a list: never a scalar
                break;
        }
        if (!bTaken)
            Wrong(f);
        else if (field.m_pSet)
            field.m_pSet(f.m_pRecord, v);
        return true;
    }
};

}  // namespace

COccapAnswerReader::COccapAnswerReader(const COccapRecordRule& rule, void* pRecord)
    : m_rule(rule), m_pRecord(pRecord) {}

bool COccapAnswerReader::Read(const std::string& strBody) {
    CAnswerSax sax(m_rule, m_pRecord);
    if (!OccapReadJsonEvents(strBody, sax) || !sax.m_bObject) return false;
    sax.m_rcProblems.resize(m_rule.m_fields.size());
    sax.m_rcSeen.resize(m_rule.m_fields.size());
    m_rcProblems = std::move(sax.m_rcProblems);
    m_rcSeen = std::move(sax.m_rcSeen);
    return true;
}

void COccapAnswerReader::Check(size_t nFirst, size_t nEnd) const {
    for (size_t i = nFirst; i < nEnd && i < m_rule.m_fields.size(); ++i) {
        const COccapFieldRule& field = m_rule.m_fields[i];
        if (!m_rcProblems[i].empty()) occap_wire::BadAnswer(m_rcProblems[i]);
        if (!m_rcSeen[i] && Required(field.m_eKind))
            occap_wire::BadAnswer(Quoted(field.m_lpName, "is missing"));
    }
}

bool COccapAnswerReader::Has(size_t nField) const {
    return nField < m_rcSeen.size() && m_rcSeen[nField] && m_rcProblems[nField].empty();
}

COccapAnswerReader OccapReadAnswerInto(const COccapHttpReply& reply, const char* lpOperation,
                                       const COccapRecordRule& rule, void* pRecord) {
    // A refusal, or any status but 200, throws here.
    if (reply.m_nStatus != 200) OccapCheckServiceReply(reply, lpOperation);
    COccapAnswerReader reader(rule, pRecord);
    if (!reader.Read(reply.m_strBody)) OccapRaiseNotAnObject(reply, lpOperation);
    return reader;
}
