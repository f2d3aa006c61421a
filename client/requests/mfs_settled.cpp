/*
 * Runs a master request and, while its answer is lost, waits, reconnects and either settles the
 * result by a look or asks again, so a lost answer is never returned as the master's refusal.
 */
#include "requests/mfs_settled.h"

namespace mfs {

bool AnswerLost(TMfsClient& session, int32_t r) {
  // A 22 counts as lost only once the session is disconnected; a master's own 22 leaves it
  // connected.
  return r == -1 || (r == 22 && !session.GetConnected());
}

int32_t AskSettled(TMfsClient& session, TFaultWait& wait, const std::function<int32_t()>& ask,
                   const std::function<bool(int32_t& r)>& look) {
  int32_t r = ask();
  // SessionID 0 means the master was never reached, so the result is returned without any retry.
  while (AnswerLost(session, r) && session.SessionID() != 0) {
    if (!wait.Again()) return -1;
    // A failed Connect goes back to wait.Again, which bounds the number of tries.
    if (session.Connect() != 0) continue;
    if (look && look(r)) {
      if (!AnswerLost(session, r)) return r;
      continue;  // the look lost its own answer
    }
    r = ask();
  }
  return AnswerLost(session, r) ? -1 : r;
}

int32_t ConnectSettled(TMfsClient& session, TFaultWait& wait) {
  int32_t c = session.Connect();
  while (c != 0 && session.SessionID() != 0 && wait.Again()) c = session.Connect();
  return c;
}

int32_t ResolveSettled(TMfsClient& session, TFaultWait& wait, const char16_t* path,
                       uint32_t& parent, uint32_t& inode, TUnixAttrs& attrs,
                       bool followSymbolicLinks) {
  return AskSettled(session, wait, [&]() -> int32_t {
    if (session.PathRessolve(path, nullptr, parent, inode, attrs, followSymbolicLinks) && inode != 0)
      return 0;
    // A look-up that lost its answer leaves the session disconnected; a refusal does not.
    return session.GetConnected() ? kPathNotResolved : -1;
  });
}

}  // namespace mfs
