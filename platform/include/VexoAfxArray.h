// CArray and CStringArray: owning arrays with the framework's operations.
// Elements are default-constructed and then assigned, as the framework does,
// so element types whose copy operations take non-const references work too.
#pragma once

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "VexoAfxString.h"

// Keeps its elements in one owned heap block that is larger than the size in use, so growing
// within the capacity needs no allocation. Operations that change the size go through SetSize,
// which calls Grow when the block is too small and resets the slots it gives up. The checked
// accessors pass their index through Check, which throws instead of reading outside the size.
// Assign and Move hide how an element type may be assigned. Growing replaces the block, so
// pointers, references and iterators taken earlier no longer hold.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
public:
    CArray() = default;
    CArray(const CArray&) = delete;
    CArray& operator=(const CArray&) = delete;
    virtual ~CArray() = default;

    INT_PTR GetSize() const { return m_nSize; }
    INT_PTR GetCount() const { return m_nSize; }
    // -1 for an empty array, so a loop up to and including this bound runs zero times.
    INT_PTR GetUpperBound() const { return m_nSize - 1; }
    BOOL IsEmpty() const { return m_nSize == 0 ? TRUE : FALSE; }

    // nGrowBy is accepted but ignored: Grow alone decides the spare capacity. Shrinking keeps the
    // block and its capacity.
    void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1) {
        (void)nGrowBy;
        if (nNewSize < 0) throw std::invalid_argument("CArray::SetSize: negative size");
        if (nNewSize > m_nCapacity) Grow(nNewSize);
        // Elements beyond the new size are reset so that a later growth starts fresh.
        for (INT_PTR i = nNewSize; i < m_nSize; ++i) {
            TYPE empty{};
            Move(m_pData[i], empty);
        }
        m_nSize = nNewSize;
    }
    void RemoveAll() { SetSize(0); }

    TYPE& GetAt(INT_PTR nIndex) { return m_pData[Check(nIndex)]; }
    const TYPE& GetAt(INT_PTR nIndex) const { return m_pData[Check(nIndex)]; }
    void SetAt(INT_PTR nIndex, ARG_TYPE newElement) { m_pData[Check(nIndex)] = newElement; }
    TYPE& ElementAt(INT_PTR nIndex) { return m_pData[Check(nIndex)]; }
    TYPE& operator[](INT_PTR nIndex) { return m_pData[Check(nIndex)]; }
    const TYPE& operator[](INT_PTR nIndex) const { return m_pData[Check(nIndex)]; }
    TYPE* GetData() { return m_pData.get(); }
    const TYPE* GetData() const { return m_pData.get(); }

    INT_PTR Add(ARG_TYPE newElement) {
        INT_PTR nIndex = m_nSize;
        SetSize(m_nSize + 1);
        m_pData[nIndex] = newElement;
        return nIndex;
    }
    void SetAtGrow(INT_PTR nIndex, ARG_TYPE newElement) {
        if (nIndex < 0) throw std::out_of_range("CArray::SetAtGrow: negative index");
        if (nIndex >= m_nSize) SetSize(nIndex + 1);
        m_pData[nIndex] = newElement;
    }
    // Returns the index of the first appended element.
    INT_PTR Append(const CArray& src) {
        INT_PTR nOldSize = m_nSize;
        // Appending to itself needs its own loop: SetSize changes src.m_nSize too, so only
        // nOldSize still tells where the source ends.
        if (&src == this) {
            SetSize(m_nSize * 2);
            for (INT_PTR i = 0; i < nOldSize; ++i) m_pData[nOldSize + i] = m_pData[i];
            return nOldSize;
        }
        SetSize(m_nSize + src.m_nSize);
        for (INT_PTR i = 0; i < src.m_nSize; ++i) Assign(m_pData[nOldSize + i], src.m_pData[i]);
        return nOldSize;
    }
    // Replaces the content by a copy of each element of src.
    void Copy(const CArray& src) {
        // Without this test RemoveAll would empty the source before it is read.
        if (&src == this) return;
        RemoveAll();
        SetSize(src.m_nSize);
        for (INT_PTR i = 0; i < src.m_nSize; ++i) Assign(m_pData[i], src.m_pData[i]);
    }
    // Inserting past the end fills the gap with default elements: at index 5 of a size of 3, slots
    // 3 and 4 are default and the size becomes 6.
    void InsertAt(INT_PTR nIndex, ARG_TYPE newElement, INT_PTR nCount = 1) {
        if (nIndex < 0 || nCount < 0) throw std::out_of_range("CArray::InsertAt: bad index");
        TYPE value = newElement;  // newElement may live inside this array
        INT_PTR nOldSize = m_nSize;
        if (nIndex >= nOldSize) {
            SetSize(nIndex + nCount);
        } else {
            SetSize(nOldSize + nCount);
            // Runs from the top down so that no element is overwritten before it has moved: with
            // size 5, index 1 and count 2, slots 4, 3, 2, 1 go to 6, 5, 4, 3.
            for (INT_PTR i = nOldSize - 1; i >= nIndex; --i) Move(m_pData[i + nCount], m_pData[i]);
        }
        for (INT_PTR i = 0; i < nCount; ++i) m_pData[nIndex + i] = value;
    }
    void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1) {
        if (nIndex < 0 || nCount < 0 || nIndex + nCount > m_nSize)
            throw std::out_of_range("CArray::RemoveAt: bad index");
        // Closes the gap from the bottom up: removing 2 at index 1 of 6 moves 3, 4, 5 to 1, 2, 3,
        // and SetSize(4) then resets the last two slots.
        for (INT_PTR i = nIndex; i + nCount < m_nSize; ++i) Move(m_pData[i], m_pData[i + nCount]);
        SetSize(m_nSize - nCount);
    }

    TYPE* begin() { return m_pData.get(); }
    TYPE* end() { return m_pData.get() + m_nSize; }
    const TYPE* begin() const { return m_pData.get(); }
    const TYPE* end() const { return m_pData.get() + m_nSize; }

private:
    INT_PTR Check(INT_PTR nIndex) const {
        if (nIndex < 0 || nIndex >= m_nSize) throw std::out_of_range("CArray: index out of range");
        return nIndex;
    }
    static void Assign(TYPE& dst, const TYPE& src) {
        if constexpr (std::is_copy_assignable_v<TYPE>) {
            dst = src;
        } else {
            // Some records assign from a non-const reference only; the source is not changed.
            dst = const_cast<TYPE&>(src);
        }
    }
    static void Move(TYPE& dst, TYPE& src) {
        // The choice is made at compile time, since std::move would not compile for a type that
        // assigns only from a non-const reference.
        if constexpr (std::is_move_assignable_v<TYPE>) {
            dst = std::move(src);
        } else {
            dst = src;
        }
    }
    // Doubles the capacity, starting at 4, unless more is asked for: from 4, a need of 5 gives 8
    // and a need of 20 gives 20.
    void Grow(INT_PTR nMinCapacity) {
        INT_PTR nNew = m_nCapacity < 4 ? 4 : m_nCapacity * 2;
        if (nNew < nMinCapacity) nNew = nMinCapacity;
        std::unique_ptr<TYPE[]> pNew(new TYPE[static_cast<size_t>(nNew)]());
        // The size never exceeds the capacity; the bound says so to the optimiser too.
        const INT_PTR nKeep = m_nSize < nNew ? m_nSize : nNew;
        for (INT_PTR i = 0; i < nKeep; ++i) Move(pNew[i], m_pData[i]);
        m_pData = std::move(pNew);
        m_nCapacity = nNew;
    }

    // Null until the first growth.
    std::unique_ptr<TYPE[]> m_pData;
    INT_PTR m_nSize = 0;
    // Never less than m_nSize; slots between the two hold default values, which SetSize relies on
    // when it grows without allocating.
    INT_PTR m_nCapacity = 0;
};

class VEXOAFX_API CStringArray : public CArray<CString, const CString&> {
public:
    using CArray<CString, const CString&>::Add;
    // A null pointer is added as an empty text. The using declaration is needed because this
    // overload would otherwise hide the inherited Add.
    INT_PTR Add(const char* lpsz) { return CArray<CString, const CString&>::Add(CString(lpsz)); }
};
