// The service's answers read once, straight into the client's records: a rule
// names each field a record takes, and the reader writes every value where it
// stays as the text goes by (no JSON document first: a document costs an
// allocation per key and value, more than the transfer of a list).
//
// What is wrong with an answer is found as a document reader would find it:
// a field's last occurrence counts, and the problem reported is the first one
// in the rule's order (an entry list's first bad entry), so the caller can
// check the fields in the order its meaning needs.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "OccapClient.h"
#include "OccapHttpsCodec.h"
#include "OccapHttpsTransport.h"

// What a field must be. The optional kinds may be missing or null.
enum class EOccapField {
    kText,           // a text
    kLocalDateText,  // a text; a wire date in it is shown in local time
    kTextIfText,     // a text, or else as if missing (never a problem)
    kInt,            // an integer in the 32-bit range
    kBool,           // true or false
    kOptBool,        // true, false, or absent
    kDate,           // a wire date
    kOptDate,        // a wire date, or absent
    kTexts,          // an array of texts
    kTiers,          // an array of integers (user authority types)
    kOptRecords,     // an array of records (objects), or absent
};

// One value handed to a field's writer.
struct COccapAnswerValue {
    std::string* m_pText = nullptr;  // the text (its bytes may be taken)
    long long m_nInt = 0;
    bool m_bFlag = false;
    bool m_bAbsent = false;  // an optional field's null
    OccomDateTime m_date;
};

struct COccapRecordRule;

// One field of a record: its name on the wire, its kind, and where it goes.
// m_pSet is null for a field that is only checked; for kTexts and kTiers it
// takes one element at a time (m_pStart empties the list first); for
// kOptRecords m_pStart makes the list present (or absent), m_pAppend adds
// an entry and gives it to be read by m_pEntry.
struct COccapFieldRule {
    const char* m_lpName;
    EOccapField m_eKind;
    void (*m_pSet)(void* pRecord, COccapAnswerValue& value) = nullptr;
    void (*m_pStart)(void* pRecord, bool bPresent) = nullptr;
    void* (*m_pAppend)(void* pRecord) = nullptr;
    const COccapRecordRule* m_pEntry = nullptr;
};

struct COccapRecordRule {
    std::span<const COccapFieldRule> m_fields;
};

// An answer read into pRecord by rule; the fields' problems wait for Check.
class COccapAnswerReader {
public:
    COccapAnswerReader(const COccapRecordRule& rule, void* pRecord);

    // false when strBody is not one JSON object (what was read of it stays).
    [[nodiscard]] bool Read(const std::string& strBody);
    // Throws the protocol failure of the first field in [nFirst, nEnd) with a
    // problem (a missing required field, a mistyped value, a bad entry).
    void Check(size_t nFirst = 0, size_t nEnd = static_cast<size_t>(-1)) const;
    // Whether the field came, well formed.
    bool Has(size_t nField) const;

private:
    const COccapRecordRule& m_rule;
    void* m_pRecord;
    std::vector<std::string> m_rcProblems;  // per field, empty when none
    std::vector<bool> m_rcSeen;
};

// The answer to lpOperation read into pRecord. A refusal (any status but 200)
// and a body that is not one JSON object throw as OccapCheckServiceReply does.
COccapAnswerReader OccapReadAnswerInto(const COccapHttpReply& reply, const char* lpOperation,
                                       const COccapRecordRule& rule, void* pRecord);

// The same into a new TRecord, every field checked.
template <class TRecord>
TRecord OccapReadAnswer(const COccapHttpReply& reply, const char* lpOperation,
                        const COccapRecordRule& rule) {
    TRecord record{};
    OccapReadAnswerInto(reply, lpOperation, rule, &record).Check();
    return record;
}

// --- rules from members: OccapField<&T::Member>("Name", kind)

namespace occap_answer_detail {

template <class T>
struct CMemberOf;
template <class C, class F>
struct CMemberOf<F C::*> {
    typedef C Class;
    typedef F Field;
};
template <class T>
struct CIsOptionalVector : std::false_type {};
template <class E>
struct CIsOptionalVector<std::optional<std::vector<E>>> : std::true_type {
    typedef E Entry;
};

template <auto M, class C>
void Set(void* pRecord, COccapAnswerValue& v) {
    typedef typename CMemberOf<decltype(M)>::Field F;
    F& f = static_cast<C*>(pRecord)->*M;
    if constexpr (std::is_same_v<F, OccomString>) {
        f = OccapFromUtf8(*v.m_pText);
    } else if constexpr (std::is_same_v<F, std::string>) {
        f = std::move(*v.m_pText);
    } else if constexpr (std::is_same_v<F, bool>) {
        f = v.m_bFlag;
    } else if constexpr (std::is_same_v<F, OccomOptionalBool>) {
        f = v.m_bAbsent ? OccomOptionalBool::Absent() : OccomOptionalBool(v.m_bFlag);
    } else if constexpr (std::is_same_v<F, OccomDateTime>) {
        f = v.m_date;
    } else if constexpr (std::is_same_v<F, OccomOptionalDateTime>) {
        f = v.m_bAbsent ? OccomOptionalDateTime::Absent() : OccomOptionalDateTime(v.m_date);
    } else if constexpr (std::is_same_v<F, OccomStringList>) {
        f.push_back(OccapFromUtf8(*v.m_pText));
    } else if constexpr (std::is_same_v<F, OwccUsrUserAuthorityTypeList>) {
        f.push_back(static_cast<OwccUsrUserAuthorityType>(static_cast<int>(v.m_nInt)));
    } else {
        static_assert(std::is_enum_v<F> || std::is_same_v<F, int>, "no reader for this member");
        f = static_cast<F>(static_cast<int>(v.m_nInt));
    }
}

template <auto M, class C>
void Start(void* pRecord, bool bPresent) {
    auto& f = static_cast<C*>(pRecord)->*M;
    if constexpr (CIsOptionalVector<std::remove_reference_t<decltype(f)>>::value) {
        if (bPresent)
            f.emplace();
        else
            f.reset();
    } else {
        f.clear();
    }
}

template <auto M, class C>
void* Append(void* pRecord) {
    return &(static_cast<C*>(pRecord)->*M)->emplace_back();
}

}  // namespace occap_answer_detail

// A field read into the member M of the record C (M's class or one derived from it).
template <auto M, class C = typename occap_answer_detail::CMemberOf<decltype(M)>::Class>
constexpr COccapFieldRule OccapField(const char* lpName, EOccapField eKind) {
    namespace d = occap_answer_detail;
    typedef typename d::CMemberOf<decltype(M)>::Field F;
    if constexpr (std::is_same_v<F, OccomStringList> ||
                  std::is_same_v<F, OwccUsrUserAuthorityTypeList>)
        return {lpName, eKind, &d::Set<M, C>, &d::Start<M, C>};
    else
        return {lpName, eKind, &d::Set<M, C>};
}
// An entry list read into the member M, a std::optional<std::vector<E>>.
template <auto M, class C = typename occap_answer_detail::CMemberOf<decltype(M)>::Class>
constexpr COccapFieldRule OccapRecords(const char* lpName, const COccapRecordRule& entry) {
    namespace d = occap_answer_detail;
    return {lpName, EOccapField::kOptRecords, nullptr, &d::Start<M, C>, &d::Append<M, C>, &entry};
}
// A field that is checked but not kept.
constexpr COccapFieldRule OccapChecked(const char* lpName, EOccapField eKind) {
    return {lpName, eKind};
}
