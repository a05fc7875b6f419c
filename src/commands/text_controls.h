// Characters that change how a one-line text reads where it is shown or used: the C0 and C1
// controls and DEL, the line and paragraph separators (U+2028, U+2029; U+0085 is a C1 control),
// and the bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069),
// which show the text around them in another order than it was written. A text from outside
// that holds one is refused rather than shown or opened.
#pragma once

#include <string_view>

namespace velmora {

// True when `text` holds one of the characters above. Meant for UTF-8; any bytes are safe.
bool has_text_control(std::string_view text);

}  // namespace velmora
