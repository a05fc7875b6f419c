// sanitize_text on three typical log texts, each beside its floor: one JIT-compiled PCRE2 scan
// of the same text with a single pattern. run.sh prints the ratios.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>

#include "client_log/redact.h"

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// The case-insensitive secret-name pattern: a representative single pass over the text.
constexpr std::string_view kFloorPattern =
    R"re((?i)((?:token|secret|passw(?:or)?d|api[-_]?key|access[-_]?key|client[-_]?secret|signature|cookie)["']?\s*[=:]\s*["']?)[^\s"'&,;}]+)re";

std::string message_text() {
  std::string text = "Update check failed after 3 attempts: connection reset (104)";
  text.resize(60, '.');
  return text;
}

std::string stack_trace_text() {
  std::string text =
      "UpdateError: request to https://updates.example.com/v1/check?session=9f8e7d&sig=abc123 "
      "failed\nAuthorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNry\n"
      "contact: ops.team@example.com\n";
  for (int frame = 0; text.size() < 4096; ++frame) {
    text += "    at velmora::update::check_step_" + std::to_string(frame) +
            " (C:\\Users\\alice\\src\\velmora\\update\\check.cpp:" + std::to_string(100 + frame) +
            ":17)\n";
  }
  text.resize(4096);
  return text;
}

std::string field_value_text() {
  std::string text =
      "PowerShell exited with 1: Install-Release : download of velmora-x86_64.zip from "
      "https://dl.example.com/releases/0.4.10/velmora-x86_64.zip failed; token=ghp_abcdefghijklmnop"
      " retrying in /home/builder/cache ";
  while (text.size() < 400) {
    text += "progress 42% ";
  }
  text.resize(400);
  return text;
}

const std::string& sample(std::string_view name) {
  static const std::string message = message_text();
  static const std::string stack = stack_trace_text();
  static const std::string field = field_value_text();
  if (name == "message") {
    return message;
  }
  return name == "stack" ? stack : field;
}

std::size_t limit_for(std::string_view name) {
  if (name == "message") {
    return 200;
  }
  return name == "stack" ? 4000 : 400;
}

void BM_SanitizeText(benchmark::State& state, std::string_view name) {
  const std::string& text = sample(name);
  const std::size_t limit = limit_for(name);
  for (auto _ : state) {
    benchmark::DoNotOptimize(client_log::sanitize_text(text, limit));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_SinglePatternScan(benchmark::State& state, std::string_view name) {
  const std::string& text = sample(name);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  const std::unique_ptr<pcre2_code, CodeDeleter> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kFloorPattern.data()), kFloorPattern.size(), 0,
                    &error_code, &error_offset, nullptr));
  if (!code) {
    state.SkipWithError("floor pattern does not compile");
    return;
  }
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  for (auto _ : state) {
    std::size_t matches = 0;
    PCRE2_SIZE offset = 0;
    while (pcre2_match(code.get(), subject, text.size(), offset, 0, data.get(), nullptr) >= 0) {
      ++matches;
      offset = pcre2_get_ovector_pointer(data.get())[1];
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_SanitizeText, message, std::string_view("message"));
BENCHMARK_CAPTURE(BM_SinglePatternScan, message, std::string_view("message"));
BENCHMARK_CAPTURE(BM_SanitizeText, stack, std::string_view("stack"));
BENCHMARK_CAPTURE(BM_SinglePatternScan, stack, std::string_view("stack"));
BENCHMARK_CAPTURE(BM_SanitizeText, field, std::string_view("field"));
BENCHMARK_CAPTURE(BM_SinglePatternScan, field, std::string_view("field"));

BENCHMARK_MAIN();
