/*
 * Turns the compiled-in script into one run's script by replacing each quoted placeholder with a
 * PowerShell single-quoted literal of its value. It then builds the interpreter command, which
 * passes that script as one argument with the progress variable set.
 */
#include "src/commands/install_script.h"

#include <utility>

#include "src/client/client.h"
#include "src/commands/install_progress.h"

namespace velmora {
namespace {

// PowerShell's single quotes in UTF-8: the ASCII one, then U+2018 to U+201B, which share
// their first two bytes.
constexpr char kAsciiQuote = '\'';
constexpr std::string_view kTypographicQuoteLead = "\xE2\x80";
constexpr unsigned char kFirstTypographicQuoteTail = 0x98;
constexpr unsigned char kLastTypographicQuoteTail = 0x9B;

std::string quoted_placeholder(std::string_view placeholder) {
  return std::string(1, kAsciiQuote) + std::string(placeholder) + kAsciiQuote;
}

}  // namespace

// Each single quote, ASCII or typographic, is written twice; for example, it's becomes 'it''s', so
// the value never closes the literal.
std::string powershell_single_quoted(std::string_view value) {
  std::string literal(1, kAsciiQuote);
  literal.reserve(value.size() + 2);
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] == kAsciiQuote) {
      literal.append(2, kAsciiQuote);
      continue;
    }
    // The size check makes sure the third byte exists before it is read.
    if (value.substr(at).starts_with(kTypographicQuoteLead) &&
        at + kTypographicQuoteLead.size() < value.size()) {
      const auto tail = static_cast<unsigned char>(value[at + kTypographicQuoteLead.size()]);
      if (tail >= kFirstTypographicQuoteTail && tail <= kLastTypographicQuoteTail) {
        const auto quote = value.substr(at, kTypographicQuoteLead.size() + 1);
        literal.append(quote).append(quote);
        // Skips the rest of the three-byte quote; the loop's increment then moves past its last
        // byte.
        at += quote.size() - 1;
        continue;
      }
    }
    literal += value[at];
  }
  literal += kAsciiQuote;
  return literal;
}

std::string fill_install_script(std::string_view script_template, std::string_view cloud_url,
                                std::string_view channel) {
  // The placeholders are matched together with their quotes, so a bare __CLOUD__ elsewhere in the
  // script stays as it is.
  const std::string cloud_placeholder = quoted_placeholder(kCloudPlaceholder);
  const std::string channel_placeholder = quoted_placeholder(kChannelPlaceholder);
  const std::string cloud_literal = powershell_single_quoted(cloud_url);
  const std::string channel_literal = powershell_single_quoted(channel);
  std::string script;
  script.reserve(script_template.size());
  std::size_t at = 0;
  // `at` only ever indexes the template; inserted literals go to `script` and are never scanned.
  while (at < script_template.size()) {
    const auto rest = script_template.substr(at);
    if (rest.starts_with(cloud_placeholder)) {
      script += cloud_literal;
      at += cloud_placeholder.size();
    } else if (rest.starts_with(channel_placeholder)) {
      script += channel_literal;
      at += channel_placeholder.size();
    } else {
      script += script_template[at];
      ++at;
    }
  }
  return script;
}

std::string prepare_install_script(std::string_view cloud_url, std::string_view channel) {
  return fill_install_script(install_script_template(), cloud_url, channel);
}

platform::ProcessCommand install_step_command(const std::filesystem::path& interpreter,
                                              std::string script) {
  auto command = client_command(interpreter);
  command.arguments.assign(kInterpreterArguments.begin(), kInterpreterArguments.end());
  command.arguments.push_back(std::move(script));
  // The script prints its JSON progress lines only when this variable is set.
  command.environment.push_back({std::string(kSetupProgressVariable), "1"});
  return command;
}

}  // namespace velmora
