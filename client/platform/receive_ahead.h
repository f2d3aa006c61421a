// Bytes one socket delivered beyond what its reader has taken so far. Each receive takes
// all that has arrived in one system call, up to a limit the reader gives: the rest of the
// message (or messages) it is reading, so nothing that follows them leaves the socket unless
// the reader keeps this buffer as long as the socket. Under Wine every receive and every
// time-out setting costs about 100 us; reading a head, a body and the next head one by one
// would cost three of each.
//
// The bytes live in room the owner provides (an array beside it, or a buffer it keeps and
// may grow), so each reader keeps its own lifetime: the master socket's for the session,
// one upload stream's connection, or one block read over a buffer kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tcp.h"

namespace mfs {

class TReceiveAhead {
 public:
  TReceiveAhead(uint8_t* room, size_t size) : FRoom(room), FSize(size) {}
  TReceiveAhead(const TReceiveAhead&) = delete;
  TReceiveAhead& operator=(const TReceiveAhead&) = delete;

  // The room moved or grew, the held bytes with it (as after a vector's resize).
  void Rehome(uint8_t* room, size_t size) { FRoom = room, FSize = size; }
  size_t Capacity() const { return FSize; }
  size_t Held() const { return FEnd - FBegin; }
  const uint8_t* Data() const { return FRoom + FBegin; }
  void Drop(size_t n) { FBegin += n < Held() ? n : Held(); }
  // Copies up to n held bytes to dest and drops them; how many.
  size_t Take(void* dest, size_t n);
  // Makes room for n bytes from Data() on (n at most Capacity()), moving the held bytes to
  // the front when they would not fit where they are.
  void Keep(size_t n);
  // One receive of at most `limit` bytes (and what room is left), waiting up to waitMs (0:
  // no limit): TcpReadSome's result.
  int ReceiveOnce(TSocket s, uint64_t limit, uint32_t waitMs);
  // The socket changed: forget what it sent and its time-out.
  void Reset() { FBegin = FEnd = 0, armed = kTcpNotArmed; }

  uint32_t armed = kTcpNotArmed;  // the socket's receive time-out as last set

 private:
  uint8_t* FRoom;
  size_t FSize;
  size_t FBegin = 0, FEnd = 0;
};

// The same with its room inside it.
template <size_t N>
class TReceiveAheadBuffer : public TReceiveAhead {
 public:
  TReceiveAheadBuffer() : TReceiveAhead(FBytes, N) {}

 private:
  uint8_t FBytes[N] = {};
};

}  // namespace mfs
