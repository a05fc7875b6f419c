// Running the installed client. The client is looked up afresh on every call through the
// current installation's shim, started in the background with piped outputs, and owned by the
// call that started it: dropped, it is killed. Also here: the conversions that commands apply
// to what a child printed, and the fields of the one log record a failed run leaves.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/known_folders.h"

namespace velmora {

using RunOutput = platform::RunOutput;

// The client program in the current installation's version directory under `local_app_data`,
// if that names an existing regular file. No other place is searched; PATH is not consulted.
std::optional<std::filesystem::path> find_client(
    const std::optional<std::filesystem::path>& local_app_data = platform::local_app_data_dir());

// A command that runs `client` with no arguments yet; the caller appends its own in order.
platform::ProcessCommand client_command(const std::filesystem::path& client);

// Said instead of the system's "file not found" when the installation lies too deep for
// Windows to start the client from it.
inline constexpr std::string_view kClientPathTooLong =
    "The client's path is longer than Windows can start a program from.";

// The most of a client's standard output that a run keeps: the status and update check
// documents are a few hundred bytes; anything longer than this is not one of them, and is read
// and dropped rather than held (and parsed) in memory.
inline constexpr std::size_t kMaxClientDocumentBytes = std::size_t{256} << 10;

// Runs the client to its end, collecting its exit code, the first kMaxClientDocumentBytes of
// its standard output and the last part of its error output (see `platform::run_to_end`); the
// OS error text when it cannot be started, read or waited for, and `kClientPathTooLong` before
// trying a path that Windows cannot start a program from.
std::expected<RunOutput, std::string> run_client(const platform::ProcessCommand& command);

// Starts the client with both outputs left open for the caller to read as they come; fails
// as `run_client` does.
std::expected<platform::Child, std::string> spawn_streaming(
    const platform::ProcessCommand& command);

// The most of a child's error output that a text for the page or the log holds, in bytes.
inline constexpr std::size_t kMaxErrorTextBytes = 8192;

// `text` (valid UTF-8) if it fits in `kMaxErrorTextBytes`; otherwise its last part that does,
// starting after a line feed if the part holds one, else at a character boundary.
std::string bounded_error_text(std::string text);

// Reads the error output on a thread of its own, so that it never blocks the child while the
// caller reads standard output, and reads it to its end whatever its bytes are, so that the
// child never writes into a closed pipe. The result is the last line read (empty if none),
// decoded as UTF-8 with invalid bytes replaced and bounded as `bounded_error_text` says; a read
// failure ends the reading and keeps the line before it. Dropping the future never waits: the
// reading ends on its own once the child's error output ends (see `platform::kStreamEndGrace`).
std::future<std::string> read_last_error_line(platform::PipeReader error_output);

// The whole of standard output as one JSON value, after a UTF-8 byte-order mark that may
// start it: white space may surround the value, anything else after it is refused, as are a
// NUL byte anywhere, nesting deeper than 128 levels and more than `kMaxJsonValues` values (see
// `parse_json_input`). The error is
// the JSON reader's description followed by the line and column where it was found,
// shortened to `kMaxErrorTextBytes`.
std::expected<nlohmann::json, std::string> read_document(std::string_view stdout_bytes);

// As above, for the standard output a run kept; output beyond what the run kept is an error
// (`platform::output_limit_error` of kMaxClientDocumentBytes).
std::expected<nlohmann::json, std::string> read_document(const RunOutput& output);

// The last line of the error output, decoded as UTF-8 with invalid bytes replaced, without
// its line feed or the carriage returns before it. A final line feed starts no extra line; a
// byte-order mark at the start of the output is not text. Bounded as `bounded_error_text` says.
std::string last_line(std::string_view stderr_bytes);

// The error output decoded as `last_line` does (a byte-order mark at its start dropped), with
// white space removed at both ends, then bounded as `bounded_error_text` says.
std::string trimmed_text(std::string_view stderr_bytes);

// The fields of the log record a failed client run leaves: the exit code as a signed 32-bit
// number, and an error object with a fixed name and a message from the child's error output.
nlohmann::json failure_fields(std::int32_t exit_code, std::string_view error_name,
                              std::string_view message);

}  // namespace velmora
