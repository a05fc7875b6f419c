#include "platform/posix/adopted_processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os_error.h"

namespace platform::posix {
namespace {

struct Spared {
  std::mutex mutex;
  std::vector<pid_t> sessions;
  std::vector<pid_t> processes;
};

Spared& spared() {
  static Spared instance;
  return instance;
}

// What /proc says of one process: its state letter, parent, process group and session.
struct ProcessFacts {
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

std::optional<ProcessFacts> facts_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text))
    return std::nullopt;
  // The command name in parentheses may hold anything, spaces and parentheses too.
  const auto end_of_name = text.rfind(')');
  if (end_of_name == std::string::npos)
    return std::nullopt;
  std::istringstream fields(text.substr(end_of_name + 1));
  ProcessFacts facts;
  if (!(fields >> facts.state >> facts.parent >> facts.group >> facts.session))
    return std::nullopt;
  return facts;
}

// Every process /proc lists now, with its facts (one that ends meanwhile is left out).
std::vector<std::pair<pid_t, ProcessFacts>> all_processes() {
  std::vector<std::pair<pid_t, ProcessFacts>> processes;
  if (DIR* folder = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(folder)) {
      const std::string_view name = entry->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos)
        continue;
      const auto pid = static_cast<pid_t>(std::stol(entry->d_name));
      if (const auto facts = facts_of(pid))
        processes.emplace_back(pid, *facts);
    }
    ::closedir(folder);
  }
  return processes;
}

// Reads the pids listed in `path`, separated by spaces; false when it cannot be read.
bool read_pids(const std::string& path, std::vector<pid_t>& pids) {
  std::ifstream file(path);
  if (!file)
    return false;
  for (long pid = 0; file >> pid;)
    pids.push_back(static_cast<pid_t>(pid));
  return true;
}

// Our children, running or ended but not reaped. Each thread has its own list; a system
// without those lists is searched whole for processes whose parent we are.
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  bool listed = false;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    listed = true;
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.')
        continue;
      const std::string tid = entry->d_name;
      // A thread that ended meanwhile has no list any more; one that exists must have one.
      if (!read_pids("/proc/self/task/" + tid + "/children", children) &&
          ::access(("/proc/self/task/" + tid).c_str(), F_OK) == 0) {
        listed = false;
      }
    }
    ::closedir(tasks);
  }
  if (listed)
    return children;
  children.clear();
  const pid_t self = ::getpid();
  for (const auto& [pid, facts] : all_processes()) {
    if (facts.parent == self)
      children.push_back(pid);
  }
  return children;
}

bool is_spared(pid_t pid, const ProcessFacts& facts) {
  Spared& list = spared();
  std::lock_guard lock(list.mutex);
  return std::ranges::find(list.processes, pid) != list.processes.end() ||
         std::ranges::find(list.sessions, facts.session) != list.sessions.end();
}

bool has_ended(const ProcessFacts& facts) {
  return facts.state == 'Z' || facts.state == 'X';
}

// Every running process below this one (children, theirs, and so on, whatever session each
// is in), but for the spared ones and what runs below them. Found in one look at /proc, by
// parent, so that nothing has to end first for its children to come to us.
std::vector<pid_t> descendants_to_end() {
  const auto processes = all_processes();
  std::vector<pid_t> found;
  std::vector<pid_t> parents{::getpid()};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const auto& [pid, facts] : processes) {
      if (facts.parent != parent || is_spared(pid, facts))
        continue;
      parents.push_back(pid);
      if (!has_ended(facts))
        found.push_back(pid);
    }
  }
  return found;
}

}  // namespace

std::expected<void, std::string> become_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
    return std::unexpected(last_os_error_text());
  return {};
}

void spare_session(pid_t session) {
  try {
    Spared& list = spared();
    std::lock_guard lock(list.mutex);
    list.sessions.push_back(session);
  } catch (...) {
  }
}

void spare_process(pid_t pid) {
  try {
    Spared& list = spared();
    std::lock_guard lock(list.mutex);
    list.processes.push_back(pid);
  } catch (...) {
  }
}

void reap_ended_adoptees(std::span<const pid_t> owned) noexcept {
  try {
    const pid_t own_group = ::getpgrp();
    for (const pid_t pid : own_children()) {
      if (std::ranges::find(owned, pid) != owned.end())
        continue;
      const auto facts = facts_of(pid);
      if (facts && has_ended(*facts) && facts->group != own_group)
        ::waitpid(pid, nullptr, WNOHANG);
    }
  } catch (...) {
  }
}

void end_adoptees() noexcept {
  try {
    // The look at /proc first, the kills after it all at once: between a child's kill and the
    // program's exit, a thread of ours that waits for that child has no time to act on its end.
    for (const pid_t pid : descendants_to_end())
      ::kill(pid, SIGKILL);
  } catch (...) {
  }
}

}  // namespace platform::posix
