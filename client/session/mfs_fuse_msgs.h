// Message numbers of the metadata requests; every answer has its request's number plus one.
#pragma once

#include <cstdint>

namespace mfs {

// Request waits for an answer of type cmd + 1 (STATFS 402 gives 403); an answer of any other type
// is logged, ends the session, and the request fails with MFS_ERROR_IO as malformed.
constexpr uint32_t CLTOMA_FUSE_STATFS = 402;
constexpr uint32_t CLTOMA_FUSE_LOOKUP = 406;
constexpr uint32_t CLTOMA_FUSE_GETATTR = 408;
constexpr uint32_t CLTOMA_FUSE_SETATTR = 410;
constexpr uint32_t CLTOMA_FUSE_READLINK = 412;
constexpr uint32_t CLTOMA_FUSE_SYMLINK = 414;
constexpr uint32_t CLTOMA_FUSE_MKNOD = 416;
constexpr uint32_t CLTOMA_FUSE_MKDIR = 418;
constexpr uint32_t CLTOMA_FUSE_UNLINK = 420;
constexpr uint32_t CLTOMA_FUSE_RMDIR = 422;
constexpr uint32_t CLTOMA_FUSE_RENAME = 424;
constexpr uint32_t CLTOMA_FUSE_LINK = 426;
constexpr uint32_t CLTOMA_FUSE_GETDIR = 428;
constexpr uint32_t CLTOMA_FUSE_OPEN = 430;
constexpr uint32_t CLTOMA_FUSE_READ_CHUNK = 432;
constexpr uint32_t CLTOMA_FUSE_WRITE_CHUNK = 434;
// While a chunk counts as still being written, PacketSendReceive answers the master's NOPs every
// two seconds or more, so the link stays up.
constexpr uint32_t CLTOMA_FUSE_WRITE_CHUNK_END = 436;
constexpr uint32_t CLTOMA_FUSE_GETTRASHTIME = 442;
constexpr uint32_t CLTOMA_FUSE_SETTRASHTIME = 444;
constexpr uint32_t CLTOMA_FUSE_GETGOAL = 446;
constexpr uint32_t CLTOMA_FUSE_SETGOAL = 448;
constexpr uint32_t CLTOMA_FUSE_GETTRASH = 450;
constexpr uint32_t CLTOMA_FUSE_GETDETACHEDATTR = 452;
constexpr uint32_t CLTOMA_FUSE_GETTRASHPATH = 454;
constexpr uint32_t CLTOMA_FUSE_UNDEL = 458;
constexpr uint32_t CLTOMA_FUSE_PURGE = 460;
constexpr uint32_t CLTOMA_FUSE_GETDIRSTATS = 462;
constexpr uint32_t CLTOMA_FUSE_TRUNCATE = 464;
constexpr uint32_t CLTOMA_FUSE_SNAPSHOT = 468;
constexpr uint32_t CLTOMA_FUSE_GETRESERVED = 470;
// Makes and opens a file in one request; masters from kMasterVerCreate on take it.
constexpr uint32_t CLTOMA_FUSE_CREATE = 482;

// Value 1 is a single bit, so it can be OR-ed with other flags in the same byte.
constexpr uint8_t GETDIR_FLAG_WITHATTR = 1;

}  // namespace mfs
