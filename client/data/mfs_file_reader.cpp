/*
 * Reads a file's data in steps that never cross a chunk. The master is asked for a location only
 * when the chunk index changes or after idling. Each location is checked against the expected
 * length and against the first-seen chunk ids in TChunkIdentities. The listed servers are then
 * tried in order through FLink. Read loops ReadPart until the request is filled. ReadWaiting wraps
 * Read in TChunkRetry and forgets the location between tries.
 */
#include "data/mfs_file_reader.h"

#include <cstring>
#include <string>

#include "base/mfs_const.h"
#include "data/chunkserver_io.h"
#include "data/mfs_chunk_retry.h"
#include "platform/platform.h"

namespace mfs {

namespace {
// When Flast_chunk_idx holds this value, the next ReadPart asks the master for the location.
constexpr uint32_t kNoChunk = 0xFFFFFFFFu;
}

bool TChunkIdentities::Same(uint32_t chunk, uint64_t id) {
  std::lock_guard<std::mutex> g(FLock);
  // emplace never overwrites an existing entry, so the first id wins: after Same(3,7), Same(3,9)
  // is false and Same(3,7) is still true.
  return FIds.emplace(chunk, id).first->second == id;
}

TMfsFileReader::TMfsFileReader(TMfsClient* Amfsc, uint32_t Ainode)
    : FMfsc(Amfsc), Finode(Ainode), FLink(*Amfsc, cs::kSocketBufSize) {
  Ftime_last_rd = TickCount();
  Ftime_curr_rd = Ftime_last_rd;
}

TMfsFileReader::~TMfsFileReader() = default;

int32_t TMfsFileReader::CheckReadIdle() {
  Ftime_curr_rd = TickCount();
  // For example, last=0xFFFFFF00 and curr=0x100 give a delta of 0x200 (512 ms).
  Ftime_delta_rd = Ftime_curr_rd - Ftime_last_rd;  // unsigned: right across a wrap
  if (Ftime_delta_rd > cs::kIdleMs) {
    Flast_chunk_idx = kNoChunk;
    FLink.Close();
  }
  Ftime_last_rd = Ftime_curr_rd;
  return 0;
}

int32_t TMfsFileReader::ReadPart(uint8_t* destination, uint32_t n, uint32_t& got) {
  got = 0;
  if (n == 0) return 0;
  int32_t r = FMfsc->Connect();
  if (r != 0) return r;
  // The chunk size is 2^26 bytes: position 0x4000010 gives chunk 1, offset 16.
  const uint32_t chunkIdx = uint32_t(Flast_file_pos >> 26);
  const uint32_t offset = uint32_t(Flast_file_pos & 0x3FFFFFF);
  const uint64_t room = MFSCHUNKSIZE - offset;
  // For example, offset 0x3FFFFF0 with n=64 gives room 16, so this step reads 16 bytes.
  if (n > room) n = uint32_t(room);
  CheckReadIdle();

  if (chunkIdx != Flast_chunk_idx) {
    uint64_t fileSize = 0, chunkId = 0;
    uint32_t chunkVer = 0;
    uint16_t count = 0;
    // Cleared before asking, so a failed or rejected location is never reused.
    Flast_chunk_idx = kNoChunk;
    r = FMfsc->ReadChunk(Finode, chunkIdx, fileSize, chunkId, chunkVer, Flast_chs_list, count);
    if (r != 0) return r;
    if (FExpectLength && fileSize != FExpectedLength) {
      FMfsc->Log(MFS_LOG_ERRO,
                 U16(("readchunk; the master reports length " + std::to_string(fileSize) + " for a file of " +
                      std::to_string(FExpectedLength) + " bytes")
                         .c_str()),
                 0);
      return MFS_FILE_CHANGED;
    }
    if (FIds != nullptr && !FIds->Same(chunkIdx, chunkId)) {
      FMfsc->Log(MFS_LOG_ERRO, u"readchunk; the chunk was replaced while the file was read", 0);
      return MFS_FILE_CHANGED;
    }
    Flast_file_size = fileSize;
    Flast_chunk_id = chunkId;
    Flast_chunk_ver = chunkVer;
    Flast_chs_count = count > kHostListMax ? uint16_t(kHostListMax) : count;
    // An id and version of zero mark a hole, which needs no server; a real chunk without servers
    // fails.
    const bool hole = chunkId == 0 && chunkVer == 0;
    if (!hole && Flast_chs_count == 0) return -1;
    Flast_chunk_idx = chunkIdx;
    Flast_chs_index = 0;
  }

  if (Flast_chunk_id == 0 && Flast_chunk_ver == 0) {
    std::memset(destination, 0, n);
    got = n;
    Flast_file_pos += n;
    return 0;
  }

  // Flast_chs_index persists across calls, so once every server has failed, the same chunk keeps
  // returning -1 until the location is forgotten.
  while (Flast_chs_index < Flast_chs_count) {
    if (FLink.Read(Flast_chs_list[Flast_chs_index], Flast_chunk_id, Flast_chunk_ver, offset, n, destination)) {
      got = n;
      Flast_file_pos += n;
      return 0;
    }
    ++Flast_chs_index;
  }
  return -1;
}

int32_t TMfsFileReader::Read(uint8_t* buff, uint32_t size, uint32_t& readed) {
  readed = 0;
  if (size == 0) return 0;
  if (buff == nullptr) return -1;
  uint32_t left = size;
  uint8_t* p = buff;
  while (left > 0) {
    // ReadPart may shorten this further at a chunk boundary, and the loop carries on with the
    // rest.
    uint32_t piece = uint64_t(left) < MFSCHUNKSIZE ? left : uint32_t(MFSCHUNKSIZE);
    uint32_t got = 0;
    int32_t r = ReadPart(p, piece, got);
    // readed keeps the bytes of the steps already completed.
    if (r != 0) return r;
    readed += got;
    p += got;
    left -= got;
  }
  return 0;
}

int32_t TMfsFileReader::ReadWaiting(uint8_t* buff, uint32_t size, const std::function<bool()>& stopping) {
  TChunkRetry retry(stopping);
  for (;;) {
    uint32_t got = 0;
    const int32_t r = Read(buff, size, got);
    if (r == 0) return 0;
    if (r == MFS_FILE_CHANGED) return r;  // no new try reads the file it began with
    // The position already moved with each completed step, so the next try resumes exactly where
    // this one stopped.
    buff += got;
    size -= got;
    // The next try asks for the location anew: a master started again may list other
    // servers or versions, and the servers of the old one have all failed.
    Flast_chunk_idx = kNoChunk;
    FLink.Close();
    if (!retry.Again(r)) return r;
  }
}

}  // namespace mfs
