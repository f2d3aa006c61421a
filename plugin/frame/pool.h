// The pool of MooseFS sessions, one per connection name, owned from creation until the
// plug-in unloads, and the keep-alive that sends a NOP on every idle connected session.
// Lock order: ClientListLock, then a session's own locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "session/mfs_client.h"

namespace dolmen {

constexpr uint32_t kPoolSize = 1024;
constexpr uint32_t kKeepAlivePeriodMs = 100;
constexpr uint32_t kKeepAliveIdleMs = 2000;  // a NOP after more than this without a write

// Guards the pool's slots and count (re-entrant for its owner thread).
mfs::TCriticalSection& ClientListLock();

// True when two connection names name one section of moosefs.ini: compared without regard
// to case, as the profile functions find sections.
bool SameConnName(const std::u16string& a, const std::u16string& b) noexcept;

// The session of connName (compared by SameConnName, so one session serves every spelling);
// created and loaded from moosefs.ini when missing. nullptr when the pool is full (or on a
// failure). The caller borrows the session; it stays valid until the plug-in unloads.
mfs::TMfsClient* GetClient(const std::u16string& connName) noexcept;
uint32_t ClientCount();

// All farewells of FreeClients together wait at most about this long for the masters.
constexpr uint32_t kFarewellBudgetMs = 2000;

// Frees every session (each closes its session with the master, all within the farewell
// budget), after any keep-alive pass in progress has ended.
void FreeClients() noexcept;
// At process exit: forgets every session without any socket work, destructor or lock (a
// thread that was killed may still hold one).
void AbandonClients() noexcept;

// True when moosefs.ini has a non-empty "host" in the section connName.
bool ConnectionExists(const std::u16string& connName) noexcept;

// One keep-alive pass: a NOP on every connected session idle for more than 2000 ms whose
// write lock is free (a busy session is in an exchange, so it is not idle), and the chores
// of each such session, which is connected again for them when its master was lost. Returns
// the number of NOPs sent. The pool lock is not held while sessions are called.
int KeepAlivePass(const std::vector<mfs::TMfsClient*>& sessions) noexcept;
// A pass over the pool; nothing once the unit is stopping.
int KeepAliveTick() noexcept;

// Stop protocol of the keep-alive: no pass starts afterwards, and it waits (bounded) for a
// pass in progress on another thread.
void KeepAliveStop() noexcept;
void KeepAliveRestart() noexcept;  // tests and a fresh unit start

}  // namespace dolmen
