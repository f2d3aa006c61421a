/*
 * Holds the chunk-server I/O time-out shared by every caller (relaxed atomic, so only the value
 * itself is ordered) and builds the write-open message.
 */
#include "data/chunkserver_io.h"

#include <atomic>

#include "base/wire.h"

namespace mfs {
namespace cs {

namespace {
std::atomic<uint32_t> g_ioTimeout{kDefaultIoTimeoutMs};
}

uint32_t IoTimeout() { return g_ioTimeout.load(std::memory_order_relaxed); }

void SetIoTimeout(uint32_t ms) {
  g_ioTimeout.store(ms ? ms : kDefaultIoTimeoutMs, std::memory_order_relaxed);
}

uint32_t PutWriteOpen(uint8_t* out, uint64_t chunkId, uint32_t version, const THostList& list, uint16_t count) {
  if (count == 0 || count > kHostListMax) return 0;
  // The body is chunk id and version (12 bytes), then 6 bytes per chained server after the first:
  // count 3 gives 24, so 32 bytes in all.
  const uint32_t body = 12 + 6 * (uint32_t(count) - 1);
  WireWriter w(out, kHeadSize + body);
  w.u32(CLTOCS_WRITE).u32(body).u64(chunkId).u32(version);
  for (uint16_t i = 1; i < count; ++i) w.u32(list[i].addr).u16(list[i].port);
  return kHeadSize + body;
}

}  // namespace cs
}  // namespace mfs
