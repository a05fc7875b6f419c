// UTF-8 helpers for log texts. Texts reach the log from child processes and the OS, so they may
// hold any bytes; a record must still be one valid UTF-8 line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace client_log {

// The text with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart (the Unicode recommendation, also what browsers do). Valid text is
// returned unchanged.
std::string repair_utf8(std::string_view text);

// Whether the text is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view text);

// The number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view text);

// The byte offset where character number `chars` (counting from 0) of valid UTF-8 text starts,
// or the text's size when it has no more characters than that.
std::size_t byte_offset_of_char(std::string_view text, std::size_t chars);

}  // namespace client_log
