#include "requests/mfs_settled.h"

namespace mfs {

bool AnswerLost(TMfsClient& session, int32_t r) {
  return r == -1 || (r == 22 && !session.GetConnected());
}

int32_t AskSettled(TMfsClient& session, TFaultWait& wait, const std::function<int32_t()>& ask,
                   const std::function<bool(int32_t& r)>& look) {
  int32_t r = ask();
  while (AnswerLost(session, r) && session.SessionID() != 0) {
    if (!wait.Again()) return -1;
    if (session.Connect() != 0) continue;
    if (look && look(r)) {
      if (!AnswerLost(session, r)) return r;
      continue;  // the look lost its own answer
    }
    r = ask();
  }
  return AnswerLost(session, r) ? -1 : r;
}

}  // namespace mfs
