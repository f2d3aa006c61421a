// The remote side of a copy: names split from the host's form, the folder a new file goes
// into, and a new remote file that removes itself unless the copy commits it.
#pragma once

#include <cstdint>
#include <string>

#include "session/mfs_client.h"

namespace dolmen {

// MooseFS statuses the copies tell apart.
constexpr int32_t kMfsNoSuchFile = 3;
constexpr int32_t kMfsFileExists = 5;

// A host name "\connection\path" split, the path normalised (slash-separated, no trailing
// slash). False for a name without the leading backslash, one too long for the buffers, one
// whose path has no UTF-8 form (refused with its box), and one that names only a connection.
struct TransferName {
  std::u16string conn;
  std::u16string path;
};
bool SplitTransferName(const char16_t* hostName, TransferName& out);

// The folder part and last name of a path inside a connection; the folder is resolved
// following symbolic links (as a listing does), the last name is left as it is.
struct RemoteTarget {
  uint32_t dir = 0;      // inode of the folder
  std::string name;      // last component, UTF-8
  bool exists = false;   // the folder holds an entry of that name
  uint32_t inode = 0;    // that entry (links not followed)
  mfs::TUnixAttrs attrs;
};
// False when the folder does not resolve (or the name is not one a master takes).
bool ResolveTarget(mfs::TMfsClient& session, const std::u16string& path, RemoteTarget& out);

// A file a copy creates in a folder. Created under the target's name, or, when it replaces an
// existing file, under a temporary name beside it that Commit renames over the old one, so
// the old file stays until every byte of the new one is in. Unless committed, the destructor
// releases it and removes it for good (trash time 0, then unlink).
class NewRemoteFile {
 public:
  NewRemoteFile(mfs::TMfsClient& session, uint32_t dir, std::string name, bool replace);
  ~NewRemoteFile();
  NewRemoteFile(const NewRemoteFile&) = delete;
  NewRemoteFile& operator=(const NewRemoteFile&) = delete;

  // MkNod of a regular file with the session's mode; the master's status on failure.
  int32_t Create();
  // OpenCheck for writing; the status on failure. The file is then held open until Release.
  int32_t OpenForWrite();
  void Release();
  // Create and OpenForWrite, with the box of the step that failed; false then (a write
  // error for the copy).
  bool CreateOpened();
  // Renames the temporary file over the target (nothing to do otherwise); the status on
  // failure, and the file is removed then. After success the file is the user's.
  int32_t Commit();

  uint32_t inode() const { return FInode; }
  const mfs::TUnixAttrs& attrs() const { return FAttrs; }

 private:
  mfs::TMfsClient& FSession;
  uint32_t FDir;
  std::string FName;
  std::string FCreatedName;
  bool FReplace;
  uint32_t FInode = 0;
  mfs::TUnixAttrs FAttrs;
  bool FOpen = false;
  bool FCommitted = false;
};

// A remote file opened for reading and held open until Release or the end of its scope.
class OpenedForRead {
 public:
  explicit OpenedForRead(mfs::TMfsClient& session) : FSession(session) {}
  ~OpenedForRead() { Release(); }
  OpenedForRead(const OpenedForRead&) = delete;
  OpenedForRead& operator=(const OpenedForRead&) = delete;
  // OpenCheck for reading; attrs get the master's latest attributes.
  int32_t Open(uint32_t inode, mfs::TUnixAttrs& attrs);
  void Release();

 private:
  mfs::TMfsClient& FSession;
  uint32_t FInode = 0;
};

// A name for a file that will replace another, unique within this process and short
// enough for any folder.
std::string TemporaryName();

}  // namespace dolmen
