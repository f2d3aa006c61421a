// Chunk-server messages: an 8-byte head (type, body length; big-endian, no message id)
// followed by the body. Also the per-call time-out of every send and receive on a
// chunk-server socket, which tests shorten so that a silent server fails fast.
#pragma once

#include <cstdint>

#include "platform/tcp.h"

namespace mfs {
namespace cs {

constexpr uint32_t ANTOAN_NOP = 0;
constexpr uint32_t ANTOAN_UNKNOWN_COMMAND = 1;
constexpr uint32_t ANTOAN_BAD_COMMAND_SIZE = 2;
constexpr uint32_t CLTOCS_READ = 200;
constexpr uint32_t CSTOCL_READ_STATUS = 201;
constexpr uint32_t CSTOCL_READ_DATA = 202;
constexpr uint32_t CLTOCS_WRITE = 210;
constexpr uint32_t CSTOCL_WRITE_STATUS = 211;
constexpr uint32_t CLTOCS_WRITE_DATA = 212;
// Ends a chunk's write (chunk id, version) and keeps the connection; no answer.
constexpr uint32_t CLTOCS_WRITE_FINISH = 213;

constexpr uint32_t kHeadSize = 8;
constexpr uint32_t kReadBodySize = 20;         // chunk id, version, offset, size
constexpr uint32_t kReadStatusBodySize = 9;    // chunk id, status
constexpr uint32_t kReadDataHeadSize = 20;     // chunk id, block, offset, size, crc
constexpr uint32_t kWriteStatusBodySize = 13;  // chunk id, write id, status
constexpr uint32_t kWriteDataHeadSize = 24;    // chunk id, write id, block, offset, size, crc

constexpr uint32_t kWriteFinishBodySize = 12;  // chunk id, version
// A write open: head, chunk id, version and a chain of at most 255 servers after the first.
constexpr uint32_t kMaxWriteOpenSize = kHeadSize + 12 + 6 * (kHostListMax - 1);

// Puts the write open of the chunk (CLTOCS_WRITE naming servers 1 to count - 1 of list as
// its chain) at out, which has kMaxWriteOpenSize bytes; its length, 0 when count is not 1 to 256.
uint32_t PutWriteOpen(uint8_t* out, uint64_t chunkId, uint32_t version, const THostList& list, uint16_t count);

// One 64 KiB block and its message head: the socket buffer size of data connections.
constexpr int kSocketBufSize = 65568;
constexpr uint32_t kDefaultIoTimeoutMs = 5000;
constexpr uint32_t kReaderConnectTimeoutMs = 1000;
constexpr uint32_t kWriterConnectTimeoutMs = 5000;
constexpr uint32_t kCloseDrainMs = 1000;
// Idle time after which the file reader and writer let go of their chunk.
constexpr uint32_t kIdleMs = 2000;
// A kept connection without a request for longer than this may have been closed by its
// server meanwhile (chunk servers close one after about 5 s): a read that fails on it is
// tried again on a fresh connection before the server counts as failed.
constexpr uint32_t kStaleAfterMs = 1000;

// Time-out of each send and receive on a chunk-server socket (5000 ms unless changed).
uint32_t IoTimeout();
// 0 restores the default.
void SetIoTimeout(uint32_t ms);

}  // namespace cs
}  // namespace mfs
