// logger-bench log|bare FOLDER LINES: writes LINES records into FOLDER and prints the mean
// nanoseconds per line. "log" makes each line with one client_log::error call, as the app does
// when a command fails; "bare" writes a line of the same length with a plain open, append and
// close, the least that any unbuffered per-line log must do.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "client_log/logger.h"
#include "client_log/record.h"

namespace {

const nlohmann::json& failure_fields() {
  static const nlohmann::json fields = {
      {"status", 1},
      {"error",
       {{"name", "InstallError"},
        {"message",
         "Install script exited with 1: could not reach https://dl.example.com/"
         "channels/stable.json?token=abc123 from /home/ann/Downloads"}}}};
  return fields;
}

void write_bare(const std::filesystem::path& path, std::string_view line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: logger-bench log|bare FOLDER LINES\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  const std::filesystem::path folder = argv[2];
  const long lines = std::stol(argv[3]);

  client_log::LogConfig config;
  config.log_dir = folder;
  config.product = "velmora";
  config.version = "0.4.10+9d0780e8";
  config.source_name = "main";
  config.own_file = "gui.jsonl";
  // The bare line is the record the log call writes, so both write the same bytes.
  const std::string line =
      client_log::build_record(client_log::kError, "setup", "Install failed.",
                               "main logger_bench.cpp:70", failure_fields(), config.version,
                               "0123456789abcdef0123456789abcdef")
          .line;
  if (mode == "log")
    client_log::init(config);

  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < lines; ++i) {
    if (mode == "log") {
      client_log::error("setup", "Install failed.", failure_fields());
    } else {
      write_bare(folder / "bare.jsonl", line);
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  std::printf("%.0f\n", static_cast<double>(nanoseconds) / static_cast<double>(lines));
  return 0;
}
