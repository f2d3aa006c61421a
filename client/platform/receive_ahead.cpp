/*
 * Moves bytes through room the owner provides: ReceiveOnce appends after FEnd, Take and Drop
 * advance FBegin, and Keep slides the held bytes to the front when the tail has too little space.
 */
#include "platform/receive_ahead.h"

#include <cstring>

namespace mfs {

size_t TReceiveAhead::Take(void* dest, size_t n) {
  if (n > Held()) n = Held();
  if (n > 0) std::memcpy(dest, FRoom + FBegin, n);
  FBegin += n;
  return n;
}

void TReceiveAhead::Keep(size_t n) {
  if (FBegin == 0 || FSize - FBegin >= n) return;
  const size_t held = Held();
  std::memmove(FRoom, FRoom + FBegin, held);
  FBegin = 0;
  FEnd = held;
}

int TReceiveAhead::ReceiveOnce(TSocket s, uint64_t limit, uint32_t waitMs) {
  // With nothing held, both ends go back to the front so the receive gets the whole room.
  if (FBegin == FEnd) FBegin = FEnd = 0;
  if (FEnd == FSize) Keep(FSize);
  const size_t room = FSize - FEnd;
  const uint32_t want = uint32_t(limit < room ? limit : room);
  const int r = TcpReadSome(s, FRoom + FEnd, want, waitMs, armed);
  if (r > 0) FEnd += size_t(r);
  return r;
}

}  // namespace mfs
