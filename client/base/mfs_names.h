// Types shared by the metadata requests and their callers: the buffer a listing decoder
// stores a name in, and the limits of names, paths and link targets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mfs {

// A name on the wire has a one-byte length.
constexpr size_t kMfsNameMax = 255;
// A decoded name: up to 255 bytes and a terminating zero.
using TMfsName = char[kMfsNameMax + 1];

// Paths walked by path resolution: at most this many UTF-16 units (plus the terminator).
constexpr size_t kMfsPathMax = 2047;
// Buffer for a symbolic link's target: up to 2047 bytes of UTF-8 and its zero.
constexpr size_t kMfsLinkBufSize = 2048;
// Links one path resolution follows before it gives up (a loop ends here).
constexpr uint32_t kMfsMaxSymlinks = 32;

// Master statuses the requests produce themselves besides those of mfs_const.h.
constexpr int32_t kMfsStatusNotSupported = 39;   // "Operation not supported"
constexpr int32_t kMfsStatusResultTooLarge = 40;  // "Result too large"

// What a listing decoder answers for a rest that is not a whole entry ("IO error", as for
// any malformed answer), unlike -1 at the listing's normal end.
constexpr int32_t kMfsListingMalformed = 22;

}  // namespace mfs
