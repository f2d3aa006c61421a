// TMfsFileReader: reads one file's data sequentially through a borrowed session. It keeps
// the location of the chunk being read and one socket to the chunk server in use, so that
// consecutive reads in a chunk cost no master request and no new connection; a server that
// cannot be reached or fails a read is left for the next one listed, at the same offset
// (a read that failed on a connection left idle is first tried once on a fresh one to the
// same server: the server may only have closed it). Holes read as zeros. More than 2000 ms between steps forgets the location.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "data/chunkserver_link.h"
#include "platform/tcp.h"
#include "session/mfs_client.h"

namespace mfs {

// The id each chunk of a file had when it was first located during one read of the file. A
// later location of the same chunk under another id means its data was replaced meanwhile (the
// file truncated and written again, a chunk shared with a snapshot written): what was read of
// it before is not the file any more. Versions are not compared: a master may raise one
// without a write (a lost copy), and keeps it through a write in place. Shared by the streams
// of one read.
class TChunkIdentities {
 public:
  // True when id is the first seen for chunk or the same as it.
  bool Same(uint32_t chunk, uint64_t id);

 private:
  std::mutex FLock;
  std::map<uint32_t, uint64_t> FIds;
};

class TMfsFileReader {
 public:
  TMfsFileReader(TMfsClient* Amfsc, uint32_t Ainode);
  ~TMfsFileReader();  // closes the chunk-server socket; nothing goes to the master
  TMfsFileReader(const TMfsFileReader&) = delete;
  TMfsFileReader& operator=(const TMfsFileReader&) = delete;

  TMfsClient* mfsc() const { return FMfsc; }
  void Seek(uint64_t Aposition) { Flast_file_pos = Aposition; }
  // From now on a location that comes with another file length fails the read with
  // MFS_FILE_CHANGED (the file was truncated, grown or rewritten meanwhile): a copy must not
  // take holes left by a truncation for data, nor end short of a file that grew.
  void ExpectLength(uint64_t length) {
    FExpectLength = true;
    FExpectedLength = length;
  }
  // From now on a location whose chunk id differs from the one seen first for that chunk
  // (by this reader or another sharing ids) fails the read with MFS_FILE_CHANGED.
  void ExpectSameChunks(TChunkIdentities* ids) { FIds = ids; }
  // Reads size bytes at the current position into buff. 0 when all arrived (readed = size);
  // otherwise Connect's or ReadChunk's result, MFS_FILE_CHANGED or -1, with readed counting the bytes of the
  // steps completed before the failure (the position moves by the same amount).
  int32_t Read(uint8_t* buff, uint32_t size, uint32_t& readed);
  // Read of all size bytes that waits out a lost master or chunk server (mfs_chunk_retry.h):
  // a failed step is tried again from where it stopped with the location asked anew.
  // stopping ends the pauses. 0, or the last failure's result.
  int32_t ReadWaiting(uint8_t* buff, uint32_t size, const std::function<bool()>& stopping = nullptr);

  uint64_t Position() const { return Flast_file_pos; }
  // File length reported with the last location (not a limit on reads).
  uint64_t FileSize() const { return Flast_file_size; }
  // The chunk server whose socket is open, or {0, 0}.
  host_rec ServerInUse() const { return FLink.Server(); }

 private:
  int32_t CheckReadIdle();
  int32_t ReadPart(uint8_t* destination, uint32_t n, uint32_t& got);

  TMfsClient* FMfsc;  // borrowed
  uint32_t Finode;
  uint32_t Flast_chunk_idx = 0xFFFFFFFFu;
  uint64_t Flast_chunk_id = 0;
  uint32_t Flast_chunk_ver = 0;
  uint64_t Flast_file_pos = 0;
  uint64_t Flast_file_size = 0;
  TChunkIdentities* FIds = nullptr;  // borrowed
  bool FExpectLength = false;
  uint64_t FExpectedLength = 0;
  THostList Flast_chs_list = {};
  uint16_t Flast_chs_count = 0;
  uint16_t Flast_chs_index = 0;
  uint32_t Ftime_last_rd = 0;
  uint32_t Ftime_curr_rd = 0;
  uint32_t Ftime_delta_rd = 0;
  TChunkServerLink FLink;  // the connection to the server in use
};

}  // namespace mfs
