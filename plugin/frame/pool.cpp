#include "frame/pool.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "base/fault_wait.h"
#include "frame/session_chores.h"
#include "frame/state.h"
#include "platform/deadline.h"

namespace dolmen {

namespace {

mfs::TCriticalSection gClientListLock;
std::array<std::unique_ptr<mfs::TMfsClient>, kPoolSize> gClientList;
uint32_t gClientCount = 0;

std::atomic<bool> gKeepAliveStopping{false};
std::atomic<int> gKeepAlivePasses{0};

std::vector<mfs::TMfsClient*> PoolSnapshot() {
  std::vector<mfs::TMfsClient*> out;
  mfs::TLockGuard lock(gClientListLock);
  out.reserve(gClientCount);
  for (uint32_t i = 0; i < gClientCount; ++i)
    if (gClientList[i]) out.push_back(gClientList[i].get());
  return out;
}

}  // namespace

mfs::TCriticalSection& ClientListLock() { return gClientListLock; }

bool SameConnName(const std::u16string& a, const std::u16string& b) noexcept {
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.c_str()), int(a.size()),
                              reinterpret_cast<const wchar_t*>(b.c_str()), int(b.size()),
                              TRUE) == CSTR_EQUAL;
}

mfs::TMfsClient* GetClient(const std::u16string& connName) noexcept {
  try {
    EnsureNetStarted();
    std::u16string ini = ConnIniPath();
    mfs::TLockGuard lock(gClientListLock);
    for (uint32_t i = 0; i < gClientCount; ++i) {
      if (gClientList[i] && SameConnName(gClientList[i]->ConnName(), connName)) return gClientList[i].get();
    }
    if (gClientCount >= kPoolSize) return nullptr;
    auto client = std::make_unique<mfs::TMfsClient>(false, nullptr);
    client->ConfigLoad(ini, connName);
    gClientList[gClientCount] = std::move(client);
    return gClientList[gClientCount++].get();
  } catch (...) {
    return nullptr;
  }
}

uint32_t ClientCount() {
  mfs::TLockGuard lock(gClientListLock);
  return gClientCount;
}

static void WaitForKeepAlivePasses() noexcept {
  // A NOP write waits at most about a second; do not wait forever for a stuck one.
  for (int i = 0; i < 300 && gKeepAlivePasses > 0; ++i) mfs::SleepMs(10);
}

void FreeClients() noexcept {
  // A keep-alive pass works on pointers taken from the pool: let it end first.
  const bool wasStopping = gKeepAliveStopping.exchange(true);
  WaitForKeepAlivePasses();
  struct Resume {
    bool wasStopping;
    ~Resume() {
      if (!wasStopping) gKeepAliveStopping = false;
    }
  } resume{wasStopping};
  mfs::TLockGuard lock(gClientListLock);
  DropChores();
  // The farewells share one budget: at unload they run under the loader lock, and masters
  // that do not answer must not hold the host for seconds per session.
  const mfs::TDeadline budget(kFarewellBudgetMs);
  for (uint32_t i = 0; i < gClientCount; ++i) {
    std::unique_ptr<mfs::TMfsClient> client = std::move(gClientList[i]);
    try {
      if (client) {
        mfs::TMfsTimeouts t = client->Timeouts();
        const uint32_t left = budget.Left();
        t.write = budget.Cap(t.write);  // never 0: that would be no time-out at all
        t.drain = left < t.drain ? left : t.drain;
        client->SetTimeouts(t);
      }
      client.reset();
    } catch (...) {
    }
  }
  gClientCount = 0;
}

void AbandonClients() noexcept {
  for (auto& slot : gClientList) (void)slot.release();
  gClientCount = 0;
}

bool ConnectionExists(const std::u16string& connName) noexcept {
  try {
    std::u16string ini = ConnIniPath();
    if (ini.empty() || connName.empty()) return false;
    return !mfs::IniReadString(ini, connName, u"host", u"").empty();
  } catch (...) {
    return false;
  }
}

int KeepAlivePass(const std::vector<mfs::TMfsClient*>& sessions) noexcept {
  int sent = 0;
  for (mfs::TMfsClient* s : sessions) {
    try {
      s->ChunkServerPool().DropIdle();
      std::unique_lock<mfs::TCriticalSection> busy(s->ScWrLock(), std::try_to_lock);
      if (!busy.owns_lock()) continue;
      // A release that is due goes with the next tick rather than wait for an idle link.
      if (s->GetConnected() && (s->GetSockTimeDt() > kKeepAliveIdleMs || s->ReleaseDue())) {
        if (s->NopSend() == 0) ++sent;
      }
      // What a copy left to be cleaned up once the master answers again: a session that
      // lost its master is tried again for it (at the pauses of a fault wait, which
      // Connect keeps), also when the user makes no further call on it. Not while a
      // transfer waits out a fault: it connects by itself, and a try from here would hold the
      // session from it (a frozen master keeps a connect two seconds) while it must report.
      if (!s->GetConnected() && s->SessionID() != 0 && PendingChores(*s) > 0 &&
          !mfs::FaultWaitsUnderWay() && s->ConnectDue())
        s->Connect();
      if (s->GetConnected()) RunChores(*s);
    } catch (...) {
    }
  }
  return sent;
}

int KeepAliveTick() noexcept {
  ++gKeepAlivePasses;
  int sent = 0;
  if (!gKeepAliveStopping) {
    try {
      sent = KeepAlivePass(PoolSnapshot());
    } catch (...) {
    }
  }
  --gKeepAlivePasses;
  return sent;
}

void KeepAliveStop() noexcept {
  gKeepAliveStopping = true;
  WaitForKeepAlivePasses();
}

void KeepAliveRestart() noexcept { gKeepAliveStopping = false; }

}  // namespace dolmen
