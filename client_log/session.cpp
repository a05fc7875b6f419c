/*
 * Builds the per-process session id and the session-start record's fields. new_session_id takes 16
 * bytes from the platform's random source, or from a seeded generator when that fails, and writes
 * them as hex; session_fields fills a JSON object from the product, version and platform facts,
 * then applies `extra`.
 */
#include "client_log/session.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <random>
#include <span>

#include "platform/random.h"

namespace client_log {
namespace {

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Only when the OS source fails: still unpredictable enough to tell sessions apart.
void fill_from_fallback(std::span<std::byte> bytes) {
  std::random_device device;
  // The clock reading is mixed in with the device draws to seed the generator.
  std::seed_seq seed{
      device(), device(), device(), device(),
      static_cast<unsigned>(std::chrono::high_resolution_clock::now().time_since_epoch().count())};
  std::mt19937_64 generator(seed);
  // Only the low byte of each 64-bit draw is used.
  for (auto& byte : bytes)
    byte = static_cast<std::byte>(generator() & 0xffu);
}

}  // namespace

std::string new_session_id() {
  std::array<std::byte, 16> bits{};
  if (!platform::fill_random(bits))
    fill_from_fallback(bits);

  constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(bits.size() * 2);
  for (const std::byte byte : bits) {
    const auto value = std::to_integer<unsigned>(byte);
    // The high nibble comes first, so byte 0x3f becomes "3f".
    id += kDigits[value >> 4];
    id += kDigits[value & 0xfu];
  }
  return id;
}

nlohmann::json session_fields(std::string_view product, std::string_view version,
                              const platform::SessionFacts& facts, const nlohmann::json& extra) {
  nlohmann::json fields = nlohmann::json::object();
  fields["product"] = product;
  const auto plus = version.find('+');
  // "1.2.3+abc" gives commit "abc"; a version without "+" gives null.
  fields["commit"] = plus == std::string_view::npos ? nlohmann::json(nullptr)
                                                    : nlohmann::json(version.substr(plus + 1));
  fields["platform"] = facts.platform;
  fields["osVersion"] = text_or_null(facts.os_version);
  fields["deviceModel"] = text_or_null(facts.device_model);
  // An empty arch counts as unknown, like the optional facts.
  fields["arch"] = facts.arch.empty() ? nlohmann::json(nullptr) : nlohmann::json(facts.arch);
  fields["locale"] = text_or_null(facts.locale);
  fields["pid"] = facts.pid;
  if (extra.is_object()) {
    // Assigned last, so keys in `extra` replace the built-in ones.
    for (const auto& [key, value] : extra.items())
      fields[key] = value;
  }
  return fields;
}

}  // namespace client_log
