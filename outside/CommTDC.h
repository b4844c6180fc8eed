// CommTDC: the tagged document, a tree of named elements, each with a text
// value, attributes and children, and its one-line text form, the tag string.
//
// Tag string syntax (version 1). Every text is written with its length, so any
// byte but NUL round-trips in names, values and attribute texts:
//
//   document  := "TDC1" element                 the root element, whose name is empty
//   element   := "<" text value attrs children ">"
//   value     := "-" | "=" text                 "-" is an element without value
//   attrs     := "a" count ";" { text text }    attribute name, attribute text
//   children  := "c" count ";" { element }
//   text      := count ":" bytes                count is decimal, no sign, no leading zeros
//   count     := "0" | [1-9][0-9]*
//
// Every count ends at a delimiter (":" or ";"), so a text whose length starts
// with a digit can follow a count. For example, a root holding an element
// "Proxy" with attribute host="h" and a child "Port" of value "80":
//   TDC1<0:-a0;c1;<5:Proxy-a1;4:host1:hc1;<4:Port=2:80a0;c0;>>>
//
// The root element has the empty name. A string that does not follow this
// syntax exactly, is truncated, has bytes after the document, or nests elements
// deeper than COMMTDC_MAX_DEPTH levels below the root is refused. A count that
// is larger than the rest of the string could hold is refused as well.
// Attribute names are not checked for repeats; the first one of a name is the
// one that GetAttr and SetAttr see.
#pragma once

#include "CommBase.h"

#ifdef COMMTDC_BUILDING
#define COMMTDC_API VEXOAFX_DLL_EXPORT
#else
#define COMMTDC_API VEXOAFX_DLL_IMPORT
#endif

// Levels of elements below the root that a document may hold. Deeper elements
// can neither be added nor loaded, so every document that can be built can be
// written and read back.
#define COMMTDC_MAX_DEPTH 256

enum CIDTAGDOCUMENT {
    CIDTAGDOCUMENT_DOCUMENT = 1,
};

enum COMMTDC_TAGMODE {
    COMMTDC_TAGMODE_NOVALUE = 0,  // the element has no value (the text is ignored)
    COMMTDC_TAGMODE_VALUE = 1,    // the element holds the text as its value
};

// An element. Every element pointer handed out carries one reference that the
// receiver releases. An element stays usable while the document or any handed-
// out element of the same content lives, whichever goes last; after the
// document is emptied or reloaded, earlier elements keep the earlier content.
// Null names and texts read as the empty text.
class COMMTDC_API CCommTDCTag1 : public CCommBaseClass {
public:
    // Appends an empty child (without value) and hands it out. FALSE and a null
    // pointer when ppTag is null or the child would be nested too deep.
    virtual BOOL AddTag(const char* lpName, CCommTDCTag1** ppTag) = 0;
    // Appends a child holding lpValue (mode COMMTDC_TAGMODE_VALUE) or without a
    // value (COMMTDC_TAGMODE_NOVALUE). FALSE for any other mode or too deep.
    virtual BOOL AddTag(const char* lpName, const char* lpValue, COMMTDC_TAGMODE nMode) = 0;
    // Sets the attribute's text; an existing attribute keeps its position.
    virtual BOOL SetAttr(const char* lpName, const char* lpValue) = 0;
    // The attribute's text, empty when absent.
    virtual CString GetAttr(const char* lpName) = 0;
    // Non-zero when the nIndex-th (from 0) child of that name exists.
    virtual BOOL IsTagExist(const char* lpName, int nIndex) = 0;
    // Hands out the first child of that name; FALSE and a null pointer when none.
    virtual BOOL GetTag(const char* lpName, CCommTDCTag1** ppTag) = 0;
    // The element's value; empty for an element without value.
    virtual CString GetValue() = 0;
    // Number of children of that name; a null name counts all children.
    virtual int GetTagCount(const char* lpName) = 0;
    // Name and value of the nIndex-th child (from 0) in document order. FALSE
    // when there is no such child; the texts are then left as they were.
    virtual BOOL GetTagNameAndValue(int nIndex, CString& strName, CString& strValue) = 0;
    // The element's own name.
    virtual CString GetName() = 0;
};

class COMMTDC_API CCommTDCDocument1 : public CCommBaseClass {
public:
    // Empties the document. The arguments are kept for the family's callers,
    // which pass (0, 1); no other values are accepted (FALSE, content kept).
    virtual BOOL Initialize(int nReserved, int nVersion) = 0;
    // Replaces the content by the document that the text encodes; 0 when the
    // text cannot be read (a null text included), in which case the document
    // is left empty.
    virtual BOOL LoadTagString(const char* lpTagString) = 0;
    // Writes the tag string of the content; FALSE (text untouched) only when
    // the string would not fit into a CString.
    virtual BOOL GetTagString(CString& strTagString) = 0;

    // Hands out the root element (unnamed); the receiver releases it.
    BOOL GetRootTag(CCommTDCTag1** ppRoot);

protected:
    // The current root, without a reference of its own for the caller.
    virtual CCommTDCTag1* GetRootTagInternal() = 0;
};

COMMTDC_API BOOL CommTDCCreateInstance(CIDTAGDOCUMENT id, CCommBaseClass** ppOut);
