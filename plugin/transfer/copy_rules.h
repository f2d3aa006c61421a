// Rules every copy loop shares: the piece size, the percent reported after a piece, the
// host's progress callback, and the free-space rule for a copy into a cluster.
#pragma once

#include <cstdint>
#include <functional>

#include "session/mfs_client.h"
#include "transfer/fault_progress.h"

namespace dolmen {

// 64 KiB below 26214400 bytes, 256 KiB below 104857600, 1 MiB from there on.
uint64_t CopyBlockSize(uint64_t length);

// Percent of `part` in `whole`, rounded to the nearest integer with halves to even
// (both taken as unsigned 64-bit values in double precision, divided first).
int RoundedPercent(uint64_t part, uint64_t whole);

// The host's progress callback with the plug-in number; true when the user aborts.
bool ProgressAborts(const char16_t* source, const char16_t* target, int percent);

// Bytes a file of `length` takes on a cluster with `goal` copies: 5120 per started chunk plus
// the length rounded up to whole blocks, times the copies.
uint64_t NeededSpace(uint64_t length, uint8_t goal);

// The figures of the free-space rule: the session's available space and the goal of the
// destination folder. The space figure of the session's last query is reused for up to a
// second (a copy of many small files would ask for each); the goal is always asked.
struct RemoteSpace {
  bool recent = false;  // avail taken from the last query, no request needed
  bool lost = false;    // the query's answer was lost: avail is not known
  bool known = false;   // a figure of a master that counts its chunk servers' space
  int64_t avail = 0;
  uint8_t goal = 1;
};
// What is known without asking: call before the pipeline that runs AskRemoteSpace.
RemoteSpace RecentRemoteSpace(mfs::TMfsClient& session);
// The requests for the rest, as a pipeline step (a failed query counts as no space at all).
void AskRemoteSpace(mfs::TMfsClient& session, uint32_t dirInode, RemoteSpace& space);

// A master starting again reports no space at all until its chunk servers register (a
// failed query tells nothing either): a session that had reached its master asks again
// within the one bound of a fault's wait, whose stopping check sees an abort.
void SettleRemoteSpace(mfs::TMfsClient& session, uint32_t dirInode, RemoteSpace& space,
                       const std::function<bool()>& stopping);

// The free-space rule: true when a file of `length` fits into the available space with the
// folder's goal. Otherwise the no-space box has been shown and the copy must end with a
// write error.
bool RemoteSpaceAllows(const RemoteSpace& space, uint64_t length);

// The source's last look once every byte of it is read: the master's attributes now must show
// the length and the modification time the copy began with. A write in place keeps every
// chunk's id and version (measured on a 3.0 master) but sets the file's mtime; a truncation
// and a new write set it too and change the chunks' ids. One request, its lost
// answer asked again once the master is back (waiting's progress called meanwhile).
// kFsFileOk; kFsFileUserAbort; kFsFileReadError for a changed source, or one the master did
// not answer for within the bound (with the "can't connect" box).
int SourceUnchanged(mfs::TMfsClient& session, uint32_t inode, const mfs::TUnixAttrs& began,
                    FaultProgress& waiting);

}  // namespace dolmen
