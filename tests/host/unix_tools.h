// Unix tools seen from a test program under Wine: Wine starts a Unix program when asked to
// run one (e.g. Z:\bin\sh), in the same network namespace, but neither passes its output
// back through handles nor reports its end. So the command writes its output into a file
// under /tmp and renames it when done; the caller waits for that name (bounded).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testhost {

// True under Wine (where Unix programs can be started at all).
bool UnderWine();

// True where a Unix shell started from here acts as the machine's root: it may stop, restart
// or reload the test cluster's daemons and give files to other owners. Not in the private
// user namespace that runs 32-bit Wine under qemu-user (scripts/with-i386.sh): its root maps
// to no other account, so the daemons (user mfs), their files and a chown are out of reach.
bool CanActOnClusterDaemons();

// Runs "/bin/sh -c COMMAND" and returns what it wrote to standard output and error.
// False when it could not be started or did not finish within timeoutMs.
// COMMAND must not contain double quotes (single quotes are fine).
bool RunUnixShell(const std::string& command, uint32_t timeoutMs, std::string* output);

// Sessions a MooseFS master lists through mfscli -SMS, by the info string (the mount point
// a client registers with). Measured on the test cluster's 3.0.117 master: a connected
// session is an "active mount"; once its connection ends it becomes an "inactive mount"
// whose last column counts down the seconds it is kept: from SESSION_SUSTAIN_TIME when the
// link just dropped (the client may come back), 0 when the client closed it properly
// (removed at the master's next clean-up).
struct MasterSessions {
  bool ok = false;  // mfscli ran and answered
  std::vector<std::string> active;
  std::vector<std::string> sustained;  // dropped, kept for a later re-registration
  std::vector<std::string> closed;     // closed by the client, not yet cleaned up
  bool IsActive(const std::string& info) const;
  bool IsSustained(const std::string& info) const;
  // Neither connected nor kept: closed properly (or never there).
  bool IsClosedOrGone(const std::string& info) const;
};
MasterSessions ListMasterSessions(const std::string& master, uint16_t port);

}  // namespace testhost
