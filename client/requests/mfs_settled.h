// A master request whose answer may be lost on the way (the master killed, restarted or its
// link cut): once the master is back, the names tell what became of it, or the request is
// asked again. Never is a lost answer taken for the master's refusal.
#pragma once

#include <cstdint>
#include <functional>

#include "base/fault_wait.h"
#include "session/mfs_client.h"

namespace mfs {

// True when a request's result r means its answer never came (the link dropped or the answer
// was cut): -1, or a malformed answer that cost the session its connection.
bool AnswerLost(TMfsClient& session, int32_t r);

// Runs ask (one request or a few, the session's result convention) and, while its answer is
// lost and the session had reached its master before, waits (wait's pauses and bound, which
// also see an abort), connects again and then either settles the result by looking (look,
// when given, returns true with r set when the names tell: a delete whose entry is gone
// succeeded) or asks again. The last result: still lost (-1) when the master did not come
// back within the bound.
int32_t AskSettled(TMfsClient& session, TFaultWait& wait, const std::function<int32_t()>& ask,
                   const std::function<bool(int32_t& r)>& look = nullptr);

// Connect, waiting out (within wait's bound) a master this session had reached before and
// that is away now (gone, frozen, starting again); one never reached fails at once. The last
// result of Connect.
int32_t ConnectSettled(TMfsClient& session, TFaultWait& wait);

// The status PathRessolve's refusal stands for (a name on the way missing or refused).
constexpr int32_t kPathNotResolved = 3;

// PathRessolve whose lost answers are asked again once the master is back (never taken for
// a missing name): 0 resolved; kPathNotResolved when the master refused a name on the way;
// -1 when the master did not answer within the wait's bound (or the wait was stopped).
int32_t ResolveSettled(TMfsClient& session, TFaultWait& wait, const char16_t* path,
                       uint32_t& parent, uint32_t& inode, TUnixAttrs& attrs,
                       bool followSymbolicLinks);

}  // namespace mfs
