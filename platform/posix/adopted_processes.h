// The processes this program adopts. Once it is a child subreaper, whatever its children leave
// behind (a helper in a session of its own, a double-forked daemon) becomes this program's child
// when the process that started it ends, instead of going to the system's init, and so stays
// below this program. This program reaps such a process when it ends, and when the program
// ends it kills everything below it, save what was handed to the user on purpose: whatever
// runs in the session of the desktop's opener (the user's browser) and a newer setup app.
// Internal to the POSIX implementations (Linux: PR_SET_CHILD_SUBREAPER and /proc).
#pragma once

#include <sys/types.h>

#include <expected>
#include <span>
#include <string>

namespace platform::posix {

// From now on, orphans of our children's trees become our children.
std::expected<void, std::string> become_subreaper();

// Whatever runs in `session` (led by a process we started in a session of its own), or the
// process `pid`, is left running when the program ends.
void spare_session(pid_t session);
void spare_process(pid_t pid);

// Reaps every child that has ended, is not in `owned` (those a `Child` reaps itself) and is
// not in this program's own process group: a child of ours in our group was started by a
// library (GLib, WebKit), which waits for it itself.
void reap_ended_adoptees(std::span<const pid_t> owned) noexcept;

// Kills every running process below this one but the spared ones and what runs below them:
// our children, what they started in sessions of their own, and what came to us earlier. It
// looks once and waits for nothing: a thread of ours that waits for a killed child would
// otherwise see it end, and act on it, in the program's last moments. (A process started in
// the moment between the look and the kills is missed, unless it is in a process group of a
// child of ours, which the caller kills as a whole.)
void end_adoptees() noexcept;

}  // namespace platform::posix
