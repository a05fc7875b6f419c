// build_record: one logging call as one JSON line with fixed members in a fixed order, and the
// fingerprint that groups fatal records.
#include "client_log/record.h"

#include <algorithm>

#include "client_log/json_string.h"
#include "client_log/record_parts.h"
#include "client_log/redact.h"

namespace client_log {
namespace {

constexpr std::size_t kMessageLimit = 200;
constexpr std::size_t kSourceLimit = 400;
constexpr std::size_t kMaxScopeLength = 48;
constexpr std::string_view kDefaultScope = "app";

bool is_ascii_alphanumeric(char character) {
  return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
         (character >= '0' && character <= '9');
}

bool is_valid_scope(std::string_view scope) {
  if (scope.empty() || scope.size() > kMaxScopeLength || !is_ascii_alphanumeric(scope.front())) {
    return false;
  }
  return std::ranges::all_of(scope.substr(1), [](char character) {
    return is_ascii_alphanumeric(character) || character == '-' || character == '.' ||
           character == '_';
  });
}

void append_padded(std::string& out, long long value, std::size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) {
    out.append(width - digits.size(), '0');
  }
  out += digits;
}

// UTC with milliseconds, finer parts cut off; the log has no use for times before 1970, and a
// clock set that far back would otherwise give a negative year.
std::string format_utc_millis(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const milliseconds since_epoch =
      std::max(duration_cast<milliseconds>(now.time_since_epoch()), milliseconds::zero());
  const sys_days day = floor<days>(sys_time<milliseconds>(since_epoch));
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time_of_day(since_epoch - day.time_since_epoch());
  std::string formatted;
  formatted.reserve(24);
  append_padded(formatted, static_cast<int>(date.year()), 4);
  formatted += '-';
  append_padded(formatted, static_cast<unsigned>(date.month()), 2);
  formatted += '-';
  append_padded(formatted, static_cast<unsigned>(date.day()), 2);
  formatted += 'T';
  append_padded(formatted, time_of_day.hours().count(), 2);
  formatted += ':';
  append_padded(formatted, time_of_day.minutes().count(), 2);
  formatted += ':';
  append_padded(formatted, time_of_day.seconds().count(), 2);
  formatted += '.';
  append_padded(formatted, time_of_day.subseconds().count(), 3);
  formatted += 'Z';
  return formatted;
}

bool is_run_character(char character) {
  return is_ascii_alphanumeric(character) || character == '-' || character == '_';
}

// Ids, counts, ports and durations differ between otherwise identical failures, so every run
// of word characters that holds a digit becomes "#".
std::string mask_digit_runs(std::string_view text) {
  std::string masked;
  std::size_t index = 0;
  while (index < text.size()) {
    if (!is_run_character(text[index])) {
      masked += text[index++];
      continue;
    }
    const std::size_t run_start = index;
    bool has_digit = false;
    while (index < text.size() && is_run_character(text[index])) {
      has_digit = has_digit || (text[index] >= '0' && text[index] <= '9');
      ++index;
    }
    if (has_digit) {
      masked += '#';
    } else {
      masked.append(text, run_start, index - run_start);
    }
  }
  return masked;
}

std::string fingerprint_of(std::string_view scope, std::string_view message,
                           std::string_view error_name, std::string_view error_text) {
  std::string fingerprint(scope);
  fingerprint += '\n';
  fingerprint += message;
  fingerprint += '\n';
  fingerprint += error_name;
  fingerprint += '\n';
  fingerprint += mask_digit_runs(error_text);
  return fingerprint;
}

}  // namespace

LogRecord build_record(Level level, std::string_view scope, std::string_view message,
                       std::string_view source, const nlohmann::json& fields,
                       std::string_view version, std::string_view session,
                       std::chrono::system_clock::time_point now) {
  const std::string_view written_scope = is_valid_scope(scope) ? scope : kDefaultScope;
  const std::string msg = sanitize_text(message, kMessageLimit);

  std::string line;
  line.reserve(512);
  line += R"({"t":")";
  line += format_utc_millis(now);
  line += R"(","level":)";
  line += std::to_string(static_cast<unsigned>(level));
  line += R"(,"msg":)";
  append_json_string(line, msg);
  line += R"(,"scope":)";
  append_json_string(line, written_scope);
  line += R"(,"source":)";
  append_json_string(line, sanitize_text(source, kSourceLimit));
  line += R"(,"version":)";
  append_json_string(line, version);
  line += R"(,"session":)";
  append_json_string(line, session);

  // Keys and values are written as given, but their bytes may come from anywhere; ill-formed
  // UTF-8 becomes U+FFFD instead of breaking the line.
  const auto append_key = [&line](std::string_view key) {
    line += ',';
    append_json_string(line, key);
    line += ':';
  };
  std::optional<std::string> fingerprint;
  record_parts::each_kept_field(
      fields,
      [&](std::string_view key, const record_parts::NormalizedError& error) {
        append_key(key);
        record_parts::append_error(line, error);
        if (level == kFatal)
          fingerprint = fingerprint_of(written_scope, msg, error.name, error.message);
      },
      [&](std::string_view key, const nlohmann::json& value) {
        append_key(key);
        append_json_value(line, value);
      });
  if (level == kFatal && !fingerprint)
    fingerprint = fingerprint_of(written_scope, msg, {}, {});
  line += "}\n";
  return {std::move(line), std::move(fingerprint)};
}

}  // namespace client_log
