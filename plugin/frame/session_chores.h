// Clean-ups a session finishes later: a copy that ends while its master is away (or while the
// user aborts) must not wait for the master, yet what it leaves behind (a file under a
// temporary name) should go once the master answers again. The keep-alive runs them on an
// idle session, connecting it again for them when its master was lost.
#pragma once

#include <cstddef>
#include <functional>

#include "session/mfs_client.h"

namespace dolmen {

// A chore returns true once done (or when nothing is left to do) and false to be run again
// on a later pass.
using TSessionChore = std::function<bool(mfs::TMfsClient&)>;

// At most this many wait per session; the oldest goes when more come.
constexpr size_t kMaxChoresPerSession = 64;

void DeferChore(mfs::TMfsClient& session, TSessionChore chore) noexcept;
// Runs the session's chores; the caller holds its write lock and has found it connected.
// The number of chores still waiting.
size_t RunChores(mfs::TMfsClient& session) noexcept;
size_t PendingChores(mfs::TMfsClient& session) noexcept;
// Forgets every chore (the sessions are going).
void DropChores() noexcept;

}  // namespace dolmen
