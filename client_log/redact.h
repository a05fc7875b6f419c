// Redaction of log texts: credentials, tokens, query values, user information, e-mail
// addresses, the running user's own folders and home paths are replaced, long detail is trimmed,
// and the result is cut to a character limit. The patterns are compiled once per process and are
// safe to use from any thread. Neither function fails: every input, invalid UTF-8 included, gives a
// valid UTF-8 result. Redaction fails closed: a text on which a pattern cannot finish (an engine
// limit) is replaced whole by "[redaction failed]", and such a key counts as sensitive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace client_log {

// The text with detail trimmed, the running user's folders (as the system reported them when
// redaction was first used) replaced by "~", every redaction applied in order, and truncated to
// `limit` Unicode scalar values with a " [+N chars]" marker counting what was cut. Ill-formed UTF-8
// is first replaced by U+FFFD, so the result is always valid UTF-8.
std::string sanitize_text(std::string_view text, std::size_t limit);

// Whether a field of this name is dropped whole because its value may be a secret.
bool is_sensitive_key(std::string_view key);

// The text with bulky payload lines ("Object:" or "Value:" and what follows them, up to the
// next stack-frame line) removed; a backend service's "[CONVEX …]" error prefix is kept as it
// is. Bytes outside what the pattern matches pass through unchanged.
std::string trim_detail(std::string_view text);

// Valid UTF-8 text cut to at most `limit` Unicode scalar values: when longer, its first
// characters followed by " [+N chars]", N being the count of characters beyond the limit.
std::string truncate_chars(std::string_view text, std::size_t limit);

}  // namespace client_log
