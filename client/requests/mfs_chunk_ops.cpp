// Chunk locations for reading and writing, the end of a chunk write, and the space
// statistics of the file system and of a directory tree.
#include <cstring>

#include "session/mfs_client.h"
#include "session/mfs_fuse_msgs.h"

namespace mfs {

namespace {

constexpr size_t kLocationHead = 20;  // file length u64, chunk id u64, version u32
constexpr size_t kLocationEntry = 6;  // IPv4 address u32, port u16

struct TChunkLocation {
  uint64_t& fileSize;
  uint64_t& chunkId;
  uint32_t& chunkVer;
  THostList& list;
  uint16_t& count;

  void Clear() {
    fileSize = 0;
    chunkId = 0;
    chunkVer = 0;
    std::memset(&list, 0, sizeof(THostList));
    count = 0;
  }
  // 20 + 6n bytes; servers beyond the list's capacity are not read.
  int32_t Decode(WireReader& r) {
    const size_t n = r.left();
    if (n < kLocationHead || (n - kLocationHead) % kLocationEntry != 0) return TMfsClient::kAnswerRejected;
    fileSize = r.u64();
    chunkId = r.u64();
    chunkVer = r.u32();
    while (r.left() >= kLocationEntry && count < kHostListMax) {
      list[count].addr = r.u32();
      list[count].port = r.u16();
      ++count;
    }
    return 0;
  }
};

}  // namespace

// A location request: success always carries the location, so a bare status 0 is malformed
// (taken as a hole it would read a whole chunk of zeros).
static int32_t LocationRequest(TMfsClient& c, uint32_t cmd, uint32_t inode, uint32_t chunk_idx,
                               TChunkLocation loc) {
  loc.Clear();
  return c.Request(
      cmd, 8, [&](WireWriter& w) { w.u32(inode).u32(chunk_idx); },
      [&](WireReader& r) { return loc.Decode(r); }, TMfsClient::kReqStatusZeroMalformed);
}

int32_t TMfsClient::ReadChunk(uint32_t inode, uint32_t chunk_idx, uint64_t& file_size,
                              uint64_t& chunk_id, uint32_t& chunk_ver, THostList& chs_list,
                              uint16_t& chs_count) {
  return LocationRequest(*this, CLTOMA_FUSE_READ_CHUNK, inode, chunk_idx,
                         {file_size, chunk_id, chunk_ver, chs_list, chs_count});
}

int32_t TMfsClient::WriteChunkInit(uint32_t inode, uint32_t chunk_idx, uint64_t& file_size,
                                   uint64_t& chunk_id, uint32_t& chunk_ver, THostList& chs_list,
                                   uint16_t& chs_count) {
  return LocationRequest(*this, CLTOMA_FUSE_WRITE_CHUNK, inode, chunk_idx,
                         {file_size, chunk_id, chunk_ver, chs_list, chs_count});
}

int32_t TMfsClient::WriteChunkDone(uint32_t inode, uint64_t chunk_id, uint64_t file_size) {
  // The wire order is chunk id, inode, length.
  return Request(
      CLTOMA_FUSE_WRITE_CHUNK_END, 20,
      [&](WireWriter& w) { w.u64(chunk_id).u32(inode).u64(file_size); },
      [](WireReader&) { return kAnswerRejected; });
}

int32_t TMfsClient::StatFs(int64_t& space_total, int64_t& space_avail, int64_t& space_trash,
                           int64_t& space_reserved, uint32_t& total_inodes) {
  space_total = space_avail = space_trash = space_reserved = 0;
  total_inodes = 0;
  // A malformed answer is a failure, never zero figures: the upload's free-space rule would
  // take those for a full file system.
  const int32_t r = Request(
      CLTOMA_FUSE_STATFS, 0, [](WireWriter&) {},
      [&](WireReader& a) -> int32_t {
        if (a.left() != 36) return kAnswerRejected;
        space_total = int64_t(a.u64());
        space_avail = int64_t(a.u64());
        space_trash = int64_t(a.u64());
        space_reserved = int64_t(a.u64());
        total_inodes = a.u32();
        return 0;
      },
      kReqStatusZeroMalformed);
  if (r == 0) {
    TLockGuard t(FLockTime);
    FSpaceKnown = true;
    FSpaceAvail = space_avail;
    FSpaceTick = TickCount();
  }
  return r;
}

bool TMfsClient::RecentSpaceAvail(uint32_t maxAgeMs, int64_t& space_avail) {
  TLockGuard t(FLockTime);
  if (!FSpaceKnown || TickCount() - FSpaceTick > maxAgeMs) return false;
  space_avail = FSpaceAvail;
  return true;
}

int32_t TMfsClient::StatDir(uint32_t inode, uint32_t& total_inodes, uint32_t& total_dirs,
                            uint32_t& total_files, uint32_t& total_chunks,
                            uint64_t& total_length, uint64_t& total_size) {
  total_inodes = total_dirs = total_files = total_chunks = 0;
  total_length = total_size = 0;
  return Request(
      CLTOMA_FUSE_GETDIRSTATS, 4, [&](WireWriter& w) { w.u32(inode); },
      [&](WireReader& a) {
        if (a.left() == 56) {
          total_inodes = a.u32();
          total_dirs = a.u32();
          total_files = a.u32();
          a.skip(8);
          total_chunks = a.u32();
          a.skip(8);
        } else if (a.left() == 40) {
          total_inodes = a.u32();
          total_dirs = a.u32();
          total_files = a.u32();
          total_chunks = a.u32();
        } else {
          return 0;  // outputs stay 0; the session is not blamed
        }
        total_length = a.u64();
        total_size = a.u64();
        return 0;
      },
      kReqStatusZeroMalformed);
}

}  // namespace mfs
