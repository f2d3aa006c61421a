/*
 * Keeps the host's progress callback running while a transfer waits for a lost master.
 */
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
  // A master never reached in this process fails at once; only a session that had reached it waits
  // for reconnects.
  if (r == 0 || !reached) return r;
  mfs::TFaultWait wait(progress.Stopping());
  while (r != 0 && wait.Again()) r = session.Connect();
  return r;
}

}  // namespace dolmen
