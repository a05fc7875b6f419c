// Logs as the app does, into default_log_dir("velmora"), and exits 0. Options:
//   --version V            the build version (default 0.4.10+9d0780e8)
//   --session-fields JSON  extra session-start fields
//   --init-threads N       N threads call init at once, each then logs one "After init." line
//   --fields JSON          one "Install failed." error with these fields
//   --threads N --lines M  N threads log M "Line." records each, with fields thread and n
//   --padding K            a K-character "pad" field on every "Line." record
//   --files A,B            the configured log files (default the app's four; "-" for none)
//   --export PATH          last, exports the logs to PATH; an error goes to standard error
//                          and the exit status is 1
// Before init it logs "Dropped.", which must never reach the file.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client_log/export.h"
#include "client_log/logger.h"
#include "platform/program_arguments.h"

namespace {

struct Options {
  std::string version = "0.4.10+9d0780e8";
  nlohmann::json session_fields = nlohmann::json::object();
  int init_threads = 1;
  std::optional<nlohmann::json> fields;
  int threads = 0;
  int lines = 0;
  std::size_t padding = 0;
  std::optional<std::vector<std::string>> files;
  std::optional<std::string> export_to;
};

std::vector<std::string> split_names(const std::string& list) {
  std::vector<std::string> names;
  if (list == "-")
    return names;
  for (std::size_t start = 0; start <= list.size();) {
    const auto comma = std::min(list.find(',', start), list.size());
    names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

Options parse(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
    const std::string_view name = arguments[i];
    const std::string& value = arguments[i + 1];
    if (name == "--version") {
      options.version = value;
    } else if (name == "--session-fields") {
      options.session_fields = nlohmann::json::parse(value);
    } else if (name == "--init-threads") {
      options.init_threads = std::stoi(value);
    } else if (name == "--fields") {
      options.fields = nlohmann::json::parse(value);
    } else if (name == "--threads") {
      options.threads = std::stoi(value);
    } else if (name == "--lines") {
      options.lines = std::stoi(value);
    } else if (name == "--padding") {
      options.padding = std::stoul(value);
    } else if (name == "--files") {
      options.files = split_names(value);
    } else if (name == "--export") {
      options.export_to = value;
    } else {
      std::cerr << "unknown option " << name << '\n';
      std::exit(2);
    }
  }
  return options;
}

client_log::LogConfig config_for(const Options& options) {
  client_log::LogConfig config;
  config.log_dir = client_log::default_log_dir("velmora");
  config.product = "velmora";
  config.version = options.version;
  config.source_name = "main";
  config.own_file = "gui.jsonl";
  config.files = options.files.value_or(
      std::vector<std::string>{"desktop.jsonl", "bridge.jsonl", "vexa.jsonl", "gui.jsonl"});
  config.session_fields = options.session_fields;
  return config;
}

void run_threads(int count, const auto& body) {
  std::vector<std::jthread> threads;
  for (int index = 0; index < count; ++index)
    threads.emplace_back(body, index);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(platform::program_arguments(argc, argv));

  client_log::info("app", "Dropped.");

  run_threads(options.init_threads, [&](int) {
    client_log::init(config_for(options));
    if (options.init_threads > 1)
      client_log::info("app", "After init.");
  });
  // A later call is discarded whatever it holds.
  client_log::LogConfig later;
  later.product = "other";
  client_log::init(std::move(later));

  if (options.fields)
    client_log::error("setup", "Install failed.", *options.fields);

  const std::string pad(options.padding, 'p');
  run_threads(options.threads, [&](int thread) {
    for (int n = 0; n < options.lines; ++n) {
      client_log::info("app", "Line.", {{"thread", thread}, {"n", n}, {"pad", pad}});
    }
  });
  if (options.export_to) {
    const auto exported = client_log::export_logs(*options.export_to);
    if (!exported) {
      std::cerr << exported.error() << '\n';
      return 1;
    }
  }
  return 0;
}
