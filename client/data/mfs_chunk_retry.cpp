#include "data/mfs_chunk_retry.h"

namespace mfs {

bool ChunkWriteRefusalIsFinal(int32_t result) {
  switch (result) {
    case 1:   // Operation not permitted
    case 2:   // Not a directory
    case 3:   // No such file or directory
    case 4:   // Permission denied
    case 6:   // Invalid argument
    case 10:  // Index too big
    case 33:  // Read-only file system
    case 34:  // Quota exceeded
    case 39:  // Operation not supported
      return true;
    default:
      return false;
  }
}

}  // namespace mfs
