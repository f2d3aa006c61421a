// Copies between remote paths: a symbolic link as a link, a file inside one connection as a
// server-side snapshot, a file between connections as a stream from reader to writer.
#pragma once

#include <string>

#include "session/mfs_client.h"

namespace dolmen {

// Paths are slash-separated and normalised, without the connection name. `move` deletes the
// source once the copy is complete (RemoveMovedSource); `replace` lets the copy take the place
// of an existing target (which stays untouched until the copy is complete); `overwrite` lets
// it replace a file or link that took a free name meanwhile (else that gives 1). A file result.
int CopyRemoteFile(const std::u16string& srcConn, const std::u16string& srcPath,
                   const std::u16string& dstConn, const std::u16string& dstPath, bool move,
                   bool replace, bool overwrite);

}  // namespace dolmen
