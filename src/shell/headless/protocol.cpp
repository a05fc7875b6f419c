#include "src/shell/headless/protocol.h"

#include "src/core/json_input.h"

namespace velmora::headless {
namespace {

std::string to_line(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::expected<Request, std::string> parse_request(std::string_view line) {
  auto parsed = parse_json_input(line);
  if (!parsed)
    return std::unexpected("The line is not JSON: " + parsed.error());
  Json& request = *parsed;
  if (!request.is_object())
    return std::unexpected("The request is not a JSON object.");
  auto id = request.find("id");
  if (id == request.end() || !id->is_number()) {
    return std::unexpected("The request has no numeric \"id\".");
  }
  auto command = request.find("cmd");
  if (command == request.end() || !command->is_string()) {
    return std::unexpected("The request has no text \"cmd\".");
  }
  Json args = Json::object();
  if (auto given = request.find("args"); given != request.end()) {
    if (!given->is_object())
      return std::unexpected("The request's \"args\" is not an object.");
    args = std::move(*given);
  }
  return Request{*id, command->get<std::string>(), std::move(args)};
}

std::string reply_line(const Json& id, const CommandResult& result) {
  // Built by hand so the members keep the order readers expect: "id" first.
  if (result)
    return "{\"id\":" + to_line(id) + ",\"ok\":" + to_line(*result) + "}";
  return "{\"id\":" + to_line(id) + ",\"error\":" + to_line(result.error()) + "}";
}

std::string event_line(std::string_view event, const Json& payload) {
  return "{\"event\":" + to_line(event) + ",\"payload\":" + to_line(payload) + "}";
}

std::string exit_line(int status) {
  return "{\"exit\":" + std::to_string(status) + "}";
}

}  // namespace velmora::headless
