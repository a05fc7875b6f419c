#include "src/shell/headless/options.h"

#include <charconv>
#include <string_view>

#include "platform/utf8_path.h"

namespace velmora::headless {
namespace {

// Seconds as "15", "0.2" or "1.25": a whole number with up to three decimals.
std::expected<std::chrono::milliseconds, std::string> parse_seconds(std::string_view text) {
  const auto refuse = [text] {
    return std::unexpected("not a number of seconds with at most three decimals: " +
                           std::string(text));
  };
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || fraction.size() > 3 || (point != std::string_view::npos && fraction.empty()))
    return refuse();
  long long seconds = 0;
  auto [whole_end, whole_error] =
      std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  if (whole_error != std::errc() || whole_end != whole.data() + whole.size() || seconds < 0 ||
      seconds > 1'000'000'000)
    return refuse();
  long long milliseconds = 0;
  for (std::size_t index = 0; index < 3; ++index) {
    const char digit = index < fraction.size() ? fraction[index] : '0';
    if (digit < '0' || digit > '9')
      return refuse();
    milliseconds = milliseconds * 10 + (digit - '0');
  }
  return std::chrono::seconds(seconds) + std::chrono::milliseconds(milliseconds);
}

std::expected<void, std::string> parse_update_delays(std::string_view text, AppOptions& options) {
  auto comma = text.find(',');
  if (comma == std::string_view::npos)
    return std::unexpected("--update-delays needs FIRST,EVERY");
  auto first = parse_seconds(text.substr(0, comma));
  auto every = parse_seconds(text.substr(comma + 1));
  if (!first)
    return std::unexpected(first.error());
  if (!every)
    return std::unexpected(every.error());
  options.update_first_delay = *first;
  options.update_interval = *every;
  return {};
}

}  // namespace

std::expected<AppOptions, std::string> parse_options(std::span<const std::string> arguments) {
  AppOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = arguments[i];
    if (i + 1 >= arguments.size())
      return std::unexpected("missing value for " + std::string(name));
    std::string_view value = arguments[++i];
    if (name == "--interpreter") {
      options.interpreter = platform::path_from_utf8(value);
    } else if (name == "--opener") {
      options.opener = platform::path_from_utf8(value);
    } else if (name == "--local-app-data") {
      options.local_app_data = platform::path_from_utf8(value);
    } else if (name == "--downloads") {
      options.downloads = platform::path_from_utf8(value);
    } else if (name == "--update-delays") {
      if (auto parsed = parse_update_delays(value, options); !parsed) {
        return std::unexpected(parsed.error());
      }
    } else {
      return std::unexpected("unknown option " + std::string(name));
    }
  }
  return options;
}

}  // namespace velmora::headless
