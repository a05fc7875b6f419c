// What the connect command does with one line that the client's `up --json` printed: drop it
// (not JSON), pass its value on to the page as a setup event, open the sign-in address first
// and then pass it on, or end the command (a sign-in address that is not https, or output that
// is not UTF-8). Pure: it decides, the caller acts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

enum class SetupLineAction {
  kDrop,            // not one JSON value: carries nothing
  kSend,            // send `payload` as a setup event
  kOpenThenSend,    // open `sign_in_url` for the user, then send `payload`
  kRefuseSignIn,    // a sign-in address not https, longer than kMaxSignInAddressBytes, with
                    // a text control (`has_text_control`) or with user information: end with
                    // kSignInMustUseHttps
  kRefuseEncoding,  // not UTF-8: end with kSetupOutputNotUtf8
};

struct SetupLineDecision {
  SetupLineAction action = SetupLineAction::kDrop;
  nlohmann::json payload;   // the line's value, for kSend and kOpenThenSend
  std::string sign_in_url;  // for kOpenThenSend
};

inline constexpr std::string_view kSignInMustUseHttps = "Sign-in must use HTTPS";
inline constexpr std::size_t kMaxSignInAddressBytes = 8 * 1024;
inline constexpr std::string_view kSetupOutputNotUtf8 = "The client's setup output is not UTF-8.";

// One line of client output as one JSON value, white space around it allowed, read as every
// JSON text from outside is (`parse_json_input`); none when it is not such a value.
std::optional<nlohmann::json> parse_client_line(std::string_view line);

SetupLineDecision decide_setup_line(std::string_view line);

}  // namespace velmora
