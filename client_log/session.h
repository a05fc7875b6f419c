// What identifies a log session: a fresh random id per process and the facts about the
// computer and build that the session-start record carries.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/session_facts.h"

namespace client_log {

// 128 random bits as 32 lower-case hexadecimal digits, unpredictable and different for
// processes started at the same moment.
std::string new_session_id();

// The session-start record's fields: product, commit (the version's part after its first "+",
// null without one), platform, osVersion, deviceModel, arch, locale and pid, then every member
// of `extra` (when it is an object), replacing a built-in member of the same key. Unknown facts
// are null, which the record leaves out.
nlohmann::json session_fields(std::string_view product, std::string_view version,
                              const platform::SessionFacts& facts, const nlohmann::json& extra);

}  // namespace client_log
