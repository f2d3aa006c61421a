// The host's find-data record as the enumerators fill it: names copied only when they fit
// and only when the host can take them as one path component, and the mapping of MooseFS
// attributes onto the record.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/mfs_const.h"

namespace dolmen {

// cFileName holds this many units, the terminator included.
constexpr size_t kFindNameUnits = MAX_PATH;

// Writes name at unit `at` of cFileName with its terminator; false (the record untouched)
// when it does not fit.
bool PutFindName(WIN32_FIND_DATAW& fd, size_t at, const std::u16string& name);
// A name the host would read as two components (or as nothing) is not listed.
bool IsListableName(const std::u16string& name);
// The host's form of a name from a listing (bytes as the master keeps them). False for a
// name that is no UTF-8: the conversion would give it U+FFFD for what it cannot map, the
// name of another entry, and whatever the user did to it would reach that one.
bool ListedName(const char* raw, std::u16string& name);

// Size, times and attribute bits of an entry, judged for the session's account uid:gid
// (the rights decide the read-only and archive bits).
void MapAttributes(const mfs::TUnixAttrs& attrs, uint32_t uid, uint32_t gid,
                   WIN32_FIND_DATAW& fd);

// The record every folder of a connection starts with: "." and nothing else.
void DotRecord(WIN32_FIND_DATAW& fd);

}  // namespace dolmen
