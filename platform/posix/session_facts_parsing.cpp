#include "platform/posix/session_facts_parsing.h"

#include <algorithm>
#include <map>

namespace platform::posix {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// A value as the shell would read it: single quotes keep everything, double quotes and bare
// values honour backslash escapes.
std::string unquote(std::string_view value) {
  std::string result;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
      result += value[++i];
    } else {
      result += c;
    }
  }
  return result;
}

std::map<std::string, std::string, std::less<>> parse_assignments(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#')
      continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
      continue;
    values[std::string(line.substr(0, equals))] = unquote(line.substr(equals + 1));
  }
  return values;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_alphanumeric(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9');
}

}  // namespace

std::string os_version_from_os_release(std::string_view text) {
  const auto values = parse_assignments(text);
  if (auto pretty = values.find("PRETTY_NAME"); pretty != values.end() && !pretty->second.empty()) {
    return pretty->second;
  }
  std::string joined;
  for (const char* key : {"NAME", "VERSION"}) {
    const auto found = values.find(key);
    if (found == values.end() || found->second.empty())
      continue;
    if (!joined.empty())
      joined += ' ';
    joined += found->second;
  }
  return joined;
}

std::optional<std::string> device_model_from_parts(const std::optional<std::string>& vendor,
                                                   const std::optional<std::string>& product) {
  if (!vendor && !product)
    return std::nullopt;
  std::string joined;
  for (const auto& part : {vendor, product}) {
    if (!part)
      continue;
    const std::string_view trimmed = trim(*part);
    if (trimmed.empty())
      continue;
    if (!joined.empty())
      joined += ' ';
    joined += trimmed;
  }
  return joined;
}

std::optional<std::string> language_tag_from_locale_name(std::string_view name) {
  // "language[_territory][.codeset][@modifier]": the codeset and modifier are not part of the
  // language tag.
  name = name.substr(0, std::min(name.find('.'), name.find('@')));
  if (name.empty() || name == "C" || name == "POSIX")
    return std::nullopt;

  std::string tag(name);
  std::replace(tag.begin(), tag.end(), '_', '-');
  const auto language_end = std::min(tag.find('-'), tag.size());
  if (language_end < 2 || language_end > 8)
    return std::nullopt;
  if (!std::all_of(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(language_end),
                   is_ascii_letter)) {
    return std::nullopt;
  }
  if (!std::all_of(tag.begin(), tag.end(),
                   [](char c) { return is_ascii_alphanumeric(c) || c == '-'; })) {
    return std::nullopt;
  }
  if (tag.back() == '-' || tag.find("--") != std::string::npos)
    return std::nullopt;
  return tag;
}

std::optional<std::string> user_language_tag(
    const std::function<std::optional<std::string>(std::string_view)>& variable) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = variable(name);
    if (!value || value->empty())
      continue;
    // LANGUAGE is a colon-separated list of preferences; the first one counts.
    const std::string first(std::string_view(*value).substr(0, value->find(':')));
    if (first.empty())
      continue;
    return language_tag_from_locale_name(first);
  }
  return std::nullopt;
}

}  // namespace platform::posix
