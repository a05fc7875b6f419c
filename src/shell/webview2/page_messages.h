// The messages between the page's bridge script and the shell, as JSON web messages. The page
// posts {id, name, args}; the shell answers {id, ok} or {id, error} exactly once per id, and
// sends events as {event, payload}. Pure text rules, tested without a runtime.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/core/command_surface.h"

namespace velmora::webview2 {

// A command call read from the page; its reply is still to be attached.
struct PageCall {
  Json id;  // echoed unchanged in the reply
  CommandCall call;
};

// What a web message from the page asks. A message without a usable id cannot be answered
// and gives none.
struct ReadMessage {
  std::optional<PageCall> call;            // a well-formed call
  std::optional<std::string> reply_error;  // the reply for a malformed call with an id
  Json id;
};

ReadMessage read_page_message(std::string_view json);

// The reply to the call with `id`: {id, ok: value} or {id, error: text}.
std::string reply_message(const Json& id, const CommandResult& result);

// One event for the page's listeners.
std::string event_message(std::string_view event, const Json& payload);

inline constexpr std::string_view kMalformedCall = "The page sent a malformed command call.";

}  // namespace velmora::webview2
