// TMfsFileWriter: writes one file's data sequentially through a borrowed session. Per chunk
// it asks the master for the chunk, takes a connection to the first listed chunk server (a
// kept one when it can), opens the write with the chain of the others and sends pieces that
// never cross a block, without waiting for the open's status. Within one Write call up to
// kWindow pieces (the open counting as one) may await their status (the chain's latency
// would otherwise stall every piece); every status is read, in order, before Write returns.
// The write on the server is ended with WRITE_FINISH and the connection kept for the next
// chunk or file. The open chunk is committed (WRITE_CHUNK_END with the file length) when the data leaves it,
// after more than 2000 ms between steps, at Finish and at destruction; when the data leaves
// it and at Finish the master must then still name a server holding it.
//
// Given a source (SetSource), a chunk whose write fails (a server lost, frozen or refusing,
// the master refusing the chunk or naming no server after the commit) is asked for again and
// written again from the first byte this writer put into it (mfs_chunk_retry.h). Without one,
// the failure is the result, as the writer cannot send those bytes again.
#pragma once

#include <cstdint>
#include <functional>

#include "data/chunkserver_conn.h"
#include "data/mfs_chunk_retry.h"
#include "platform/tcp.h"
#include "session/mfs_client.h"

namespace mfs {

class TMfsFileWriter;
using TMfsFileWriterNotify = std::function<void(TMfsFileWriter* Sender)>;
// Fills buf with the size bytes of the file at pos, the same bytes that Write was given for
// them; false when they cannot be read.
using TMfsWriterSource = std::function<bool(uint64_t pos, uint8_t* buf, uint32_t size)>;

class TMfsFileWriter {
 public:
  TMfsFileWriter(TMfsClient* Amfsc, uint32_t Ainode);
  // Best effort for error paths: commits the open chunk unless Finish already did, ignoring
  // the result, and closes the chunk-server socket.
  ~TMfsFileWriter();
  TMfsFileWriter(const TMfsFileWriter&) = delete;
  TMfsFileWriter& operator=(const TMfsFileWriter&) = delete;

  TMfsClient* mfsc() const { return FMfsc; }
  const TMfsFileWriterNotify& OnChunkDone() const { return FOnChunkDone; }
  void SetOnChunkDone(TMfsFileWriterNotify notify) { FOnChunkDone = std::move(notify); }

  void SetSource(TMfsWriterSource source) { FSource = std::move(source); }

  void Seek(uint64_t Aposition) { Flast_file_pos = Aposition; }
  // Writes size bytes at the current position. 0 when all were written and acknowledged
  // (saved = size); otherwise the failing step's result (Connect's, WriteChunkInit's,
  // WriteChunkDone's or -1) with saved counting the acknowledged bytes.
  int32_t Write(const uint8_t* buff, uint32_t size, uint32_t& saved);
  // Commits the open chunk and returns the result: 0 only when the master has the file's
  // length. A caller must treat anything else as a failed write (the file may be short).
  int32_t Finish();

  // Pieces sent but not yet acknowledged at most (1 MiB of data).
  static constexpr uint32_t kWindow = 16;

  uint64_t Position() const { return Flast_file_pos; }
  // The length the next commit reports.
  uint64_t FileSize() const { return Flast_file_size; }

 private:
  int32_t CommitChunk();
  int32_t CheckStored();
  int32_t ServerStillThere();
  int32_t CheckWriteIdle();
  int32_t OpenChunk(uint32_t chunkIdx);
  int32_t SendPart(const uint8_t* source, uint32_t n, uint32_t& sent);
  int32_t ReadOneStatus();
  int32_t ReadAllStatuses();
  void DropSocket();
  void EndFailedTry();
  int32_t Recover(int32_t r, TChunkRetry& retry);
  int32_t Resend(uint64_t to, bool& sourceFailed);

  TMfsClient* FMfsc;  // borrowed
  uint32_t Finode;
  TCsConnection FConn;  // to the first server of the open chunk
  uint64_t Flast_file_size = 0;
  uint32_t Flast_chunk_idx = 0xFFFFFFFFu;
  uint64_t Flast_chunk_id = 0;
  uint32_t Flast_chunk_ver = 0;
  uint64_t FMasterSize = 0;  // the file's length as the master gave it with the open chunk
  // The chunk of the last open and the first byte this writer put into it: what a new try
  // of that chunk sends again.
  uint32_t FDataChunk = 0xFFFFFFFFu;
  uint64_t FDataFrom = 0;
  bool FUnchecked = false;  // data acknowledged in FDataChunk whose storing is not yet checked
  uint64_t Flast_file_pos = 0;  // after the last acknowledged piece
  uint32_t Flast_write_id = 0;
  // Pieces sent and not yet acknowledged, oldest first (a ring of kWindow sizes; their write
  // ids run up to Flast_write_id; the write open is one of size 0 with write id 0).
  uint32_t FPendingSize[kWindow] = {};
  uint32_t FPendingFirst = 0;
  uint32_t FPendingCount = 0;
  uint64_t FPendingBytes = 0;
  uint32_t Ftime_last_wr = 0;
  uint32_t Ftime_curr_wr = 0;
  uint32_t Ftime_delta_wr = 0;
  // Set by a successful Finish, cleared when data goes out again; the destructor then has
  // nothing left to commit.
  bool FFinished = false;
  TMfsFileWriterNotify FOnChunkDone;
  TMfsWriterSource FSource;
};

}  // namespace mfs
