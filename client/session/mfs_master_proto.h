// Message numbers and constants of the master protocol used by the session itself
// (registration, re-registration, close, release of open files, NOP).
#pragma once

#include <cstdint>

namespace mfs {

constexpr uint32_t ANTOAN_NOP = 0;
constexpr uint32_t ANTOAN_UNKNOWN_COMMAND = 1;
constexpr uint32_t ANTOAN_BAD_COMMAND_SIZE = 2;
constexpr uint32_t CLTOMA_FUSE_REGISTER = 400;
constexpr uint32_t MATOCL_FUSE_REGISTER = 401;
constexpr uint32_t CLTOMA_FUSE_RESERVED_INODES = 499;

// The client blob of this protocol generation: masters close on anything else.
constexpr char REGISTER_BLOB[] = "DjI1GAQDULI5d2YjA26ypc3ovkhjvhciTQVx3CS4nYgtBoUcsljiVpsErJENHaw0";
constexpr uint32_t kRegisterBlobSize = 64;
static_assert(sizeof(REGISTER_BLOB) == kRegisterBlobSize + 1, "blob is 64 characters");

constexpr uint8_t REGISTER_GETRANDOM = 1;
constexpr uint8_t REGISTER_NEWSESSION = 2;
constexpr uint8_t REGISTER_RECONNECT = 3;
constexpr uint8_t REGISTER_NEWMETASESSION = 5;
constexpr uint8_t REGISTER_CLOSESESSION = 6;

// Client version 1.7.28.
constexpr uint16_t kClientVerMajor = 1;
constexpr uint8_t kClientVerMinor = 7;
constexpr uint8_t kClientVerPatch = 28;

// Master versions the request layouts depend on (major << 16 | minor << 8 | patch).
constexpr uint32_t kMasterVer1625 = 0x010619;
constexpr uint32_t kMasterVer1628 = 0x01061C;
// Masters from here on make and open a file in one request (CREATE).
constexpr uint32_t kMasterVerCreate = 0x020000;

}  // namespace mfs
