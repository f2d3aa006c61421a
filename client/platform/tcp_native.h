// The few socket calls that differ between Windows Sockets and POSIX, behind the shared TCP
// routines of tcp.cpp. Implemented in tcp_win32.cpp and tcp_posix.cpp; private to the
// socket layer.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#endif

#include <cstdint>

#include "platform/tcp.h"

namespace mfs {
namespace native {

#ifdef _WIN32
using Handle = SOCKET;
#else
using Handle = int;
#endif
inline Handle H(TSocket s) { return static_cast<Handle>(s); }

TSocket NewSocket();        // AF_INET stream socket, not inherited by child processes
TSocket Accept(TSocket s);  // the same for an accepted connection
int CloseSocket(TSocket s);
int SetNonBlock(TSocket s, uint32_t flag);
void ShutdownSend(TSocket s);
void ReuseAddress(TSocket s);  // tests reopen the same port quickly (POSIX only)

// Receive and send of at most n bytes; a send to a closed peer never raises a signal.
int Recv(TSocket s, void* p, int n);
int Send(TSocket s, const void* p, int n);
// The platform's own piece of a gathered send, and one send of count of them (at most
// kTcpMaxSpans).
#ifdef _WIN32
using Span = WSABUF;
inline void SetSpan(Span& sp, const void* p, uint32_t n) {
  sp.buf = const_cast<char*>(static_cast<const char*>(p));
  sp.len = ULONG(n);
}
#else
using Span = iovec;
inline void SetSpan(Span& sp, const void* p, uint32_t n) {
  sp.iov_base = const_cast<void*>(p);
  sp.iov_len = n;
}
#endif
int SendSpans(TSocket s, Span* spans, uint32_t count);
// SO_RCVTIMEO (send false) or SO_SNDTIMEO (send true) in milliseconds; 0 is no time-out.
int SetIoTimeout(TSocket s, bool send, uint32_t ms);

// Waits until s is readable (forWrite false) or its connect has ended (forWrite true):
// >0 ready, 0 time-out, <0 error. A closed or reset peer shows as readable.
int WaitSocket(TSocket s, bool forWrite, uint32_t ms);

bool IsPendingConnect(int err);
bool IsInterrupted(int err);
// Makes NetLastError report a time-out (a deadline that ran out between two receives).
void SetTimedOutError();

}  // namespace native
}  // namespace mfs
