// Text helpers of the vexocua tool: conversion between the terminal's UTF-8
// and the library's system code page, display widths for aligned tables,
// JSON output, dates and the small vocabularies of the command line.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "VexoAfx.h"
#include "VexoCUATypes.h"

// Library text (system code page) -> UTF-8 for the terminal and for JSON.
std::string VexoCuaToUtf8(const CString& str);
// Command-line or file text (UTF-8) -> the library's system code page.
CString VexoCuaFromUtf8(const std::string& str);

// Columns a UTF-8 text takes in a terminal: East Asian wide and full-width
// characters count 2, combining marks 0, everything else 1. Bytes that are
// not UTF-8 count 1 each.
size_t VexoCuaDisplayWidth(const std::string& strUtf8);

// A table for people: a header row, then rows, each column padded to the
// widest cell (by display width), columns two spaces apart, no trailing blanks.
class CVexoCuaTable {
public:
    explicit CVexoCuaTable(std::vector<std::string> rcHeader);
    void AddRow(std::vector<std::string> rcRow);
    size_t GetRowCount() const { return m_rcRows.size(); }
    void Print(std::ostream& out) const;

private:
    std::vector<std::string> m_rcHeader;
    std::vector<std::vector<std::string>> m_rcRows;
};

// The widest a table may print (the terminal's columns, set once by main);
// 0, the default, for no limit.
void VexoCuaSetTableWidth(size_t nColumns);

// "key: value" lines with the keys padded to one width.
class CVexoCuaFields {
public:
    void Add(const std::string& strKey, const std::string& strValue);
    void Print(std::ostream& out) const;

private:
    std::vector<std::pair<std::string, std::string>> m_rcFields;
};

// Pretty JSON, one document and a newline; invalid UTF-8 becomes U+FFFD
// instead of failing the output.
void VexoCuaPrintJson(std::ostream& out, const nlohmann::json& doc);

// "YYYY-MM-DD hh:mm:ss", or the empty text for a date that is not valid.
std::string VexoCuaFormatDate(const COleDateTime& date);
// The same as JSON: a string, or null for a date that is not valid.
nlohmann::json VexoCuaDateJson(const COleDateTime& date);
// Accepts "YYYY-MM-DD", "YYYY-MM-DD hh:mm", "YYYY-MM-DD hh:mm:ss" (also with
// "T" between date and time). A date without a time is the start of the day,
// or its last second when bEndOfDay.
std::optional<COleDateTime> VexoCuaParseDate(const std::string& strText, bool bEndOfDay);

// Names of the enumerations on the command line and in output.
const char* VexoCuaAuthorityName(int nAuthority);  // administrator, intermediate, general
std::optional<CUA_USERAUTORITY_TYPE> VexoCuaParseAuthority(const std::string& strText);
const char* VexoCuaDataAccessName(int nDataAccess);  // all, limited, unset (0)
std::optional<CUA_DATAACCESS_AUTHORITY> VexoCuaParseDataAccess(const std::string& strText);
// Grant settings: 1 everyone, 2 nobody, 3 listed (the listed tiers,
// workgroups and users), 4 listed-users (the listed users only); the number
// or the word on the command line.
const char* VexoCuaGrantSettingName(int nSetting);
std::optional<int> VexoCuaParseGrantSetting(const std::string& strText);
// The time-out that comes first: 0 idle, 1 absolute.
const char* VexoCuaTimeoutKindName(int nKind);
// Days a password stays valid, or "never expires" for a negative count.
std::string VexoCuaValidDaysText(int nDays);
// on/off, yes/no, true/false, 1/0.
std::optional<bool> VexoCuaParseSwitch(const std::string& strText);
const char* VexoCuaYesNo(BOOL b);

// Comma-separated list items, trimmed, empty items dropped.
std::vector<std::string> VexoCuaSplitList(const std::string& strText);
