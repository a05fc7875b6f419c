#include "src/core/page_answers.h"

namespace velmora {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

}  // namespace

PageAnswer answer_page_request(std::optional<std::string_view> path) {
  if (path) {
    if (std::optional<Asset> asset = find_asset(*path))
      return {200, "OK", std::move(asset->content_type), std::move(asset->body)};
  }
  return {404, "Not Found", std::string(kPlainText), "Not found.\n"};
}

PageAnswer server_error_answer() {
  return {500, "Internal Server Error", std::string(kPlainText), "The window could not answer.\n"};
}

}  // namespace velmora
