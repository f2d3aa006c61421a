#include "transfer/fault_progress.h"

#include "base/fault_wait.h"
#include "transfer/copy_rules.h"

namespace dolmen {

std::function<bool()> FaultProgress::Stopping() {
  return [this] {
    if (!FAborted && ProgressAborts(FSource, FTarget, FPercent)) FAborted = true;
    return FAborted.load();
  };
}

int32_t ConnectWaiting(mfs::TMfsClient& session, FaultProgress& progress) {
  const bool reached = session.SessionID() != 0;
  int32_t r = session.Connect();
  if (r == 0 || !reached) return r;
  mfs::TFaultWait wait(progress.Stopping());
  while (r != 0 && wait.Again()) r = session.Connect();
  return r;
}

bool ResolveTargetWaiting(mfs::TMfsClient& session, const std::u16string& path, RemoteTarget& out,
                          FaultProgress& progress, const std::function<void(uint32_t dir)>& alongside) {
  bool ok = ResolveTarget(session, path, out, alongside);
  if (ok || session.SessionID() == 0 || session.GetConnected()) return ok;
  mfs::TFaultWait wait(progress.Stopping());
  while (!ok && !session.GetConnected() && wait.Again()) {
    if (session.Connect() != 0) continue;
    ok = ResolveTarget(session, path, out, alongside);
  }
  return ok;
}

}  // namespace dolmen
