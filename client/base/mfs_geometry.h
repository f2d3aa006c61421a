// Where a byte of a file lives: 64 MiB chunks of 1024 blocks of 64 KiB. No transfer piece
// sent to or taken from a chunk server crosses a block.
#pragma once

#include <cstdint>

#include "base/mfs_const.h"

namespace mfs {

inline uint32_t ChunkIndexOf(uint64_t pos) { return uint32_t(pos >> 26); }
inline uint32_t ChunkOffsetOf(uint64_t pos) { return uint32_t(pos & 0x3FFFFFFu); }
inline uint16_t BlockOf(uint64_t pos) { return uint16_t(ChunkOffsetOf(pos) >> 16); }
inline uint16_t BlockOffsetOf(uint64_t pos) { return uint16_t(ChunkOffsetOf(pos) & 0xFFFFu); }

static_assert(MFSCHUNKSIZE == (uint64_t(1) << 26), "chunk is 64 MiB");
static_assert(MFSBLOCKSIZE == (1u << 16), "block is 64 KiB");

}  // namespace mfs
