// A strict JSON reader (RFC 8259) that hands each value of a text to a
// nlohmann SAX handler as it meets it, without nlohmann's lexer: that lexer
// copies every byte twice into growing buffers, which made reading an answer
// cost more than receiving it. Accepts exactly what nlohmann::json::parse
// accepts (an optional UTF-8 byte order mark, one value, white space, and
// nothing after it but what follows a zero byte; strings
// of valid UTF-8 without control characters; escapes with surrogate pairs),
// so answers read either way agree. Numbers are checked and handed over as
// their text's value; the readers of this client use none from lists.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// Reads strText into handler; false (after handler.parse_error) when the text
// is not one JSON value, or when the handler asked to stop.
[[nodiscard]] bool OccapReadJsonEvents(const std::string& strText,
                                       nlohmann::json_sax<nlohmann::json>& handler);
