// The headless driver's wire format, one JSON object per line:
//   in:  {"id": <number>, "cmd": "<name>", "args": {...}}   ("args" optional)
//   out: {"id": <same>, "ok": <value>} | {"id": <same>, "error": "<text>"}
//        {"event": "<name>", "payload": <value>} | {"exit": <status>}
// A line that is not such a request is answered {"id": null, "error": "<why>"}.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/core/command_surface.h"

namespace velmora::headless {

struct Request {
  Json id;  // echoed unchanged in the reply
  std::string command;
  Json args;
};

std::expected<Request, std::string> parse_request(std::string_view line);

// Each gives one line without its line feed. Text that is not valid UTF-8 (a child's
// output, say) is written with replacement characters rather than dropped.
std::string reply_line(const Json& id, const CommandResult& result);
std::string event_line(std::string_view event, const Json& payload);
std::string exit_line(int status);

}  // namespace velmora::headless
