// Parts of the platform layer that are the same everywhere: the replaceable tick source.
#include <atomic>

#include "platform/platform.h"

namespace mfs {

uint32_t SystemTickCount();  // per platform

namespace {
std::atomic<TickSource> g_tickSource{nullptr};
}

uint32_t TickCount() {
  TickSource src = g_tickSource.load(std::memory_order_acquire);
  return src ? src() : SystemTickCount();
}

void SetTickSource(TickSource source) { g_tickSource.store(source, std::memory_order_release); }

}  // namespace mfs
