// A fake of the utility library for deterministic tests.
//
// Sockets deliver only what the test hands them, on the test's own thread; the
// clock stands still until the test moves it; sentinels call back only when the
// test ticks them. The lock and the record channel are the real ones.
#ifndef ORVANE_TESTS_FAKEHOSTUTIL_H
#define ORVANE_TESTS_FAKEHOSTUTIL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hostutil/HostTypes.h"

namespace fakehost {

constexpr DWORD kLoopback = 0x7F000001u;
constexpr DWORD kReceiveBuffer = 16u << 20;  // what every fake socket reports it was granted

using Bytes = std::vector<unsigned char>;

// The tick a datagram arrives at when it names none: the current one.
constexpr DWORD kNow = 0xFFFFFFFFu;

// One datagram, its sender and its arrival: at tick dwTick (kNow: the current
// tick), dwNsIntoTick nanoseconds into that millisecond. Its wall-clock time is
// the one TimeStampToZqTime gives the tick, plus dwNsIntoTick.
struct Datagram {
  Bytes bytes;
  DWORD dwFrom = kLoopback;
  DWORD dwTick = kNow;
  DWORD dwNsIntoTick = 0;
};

// Back to the start: tick 0, no blocked port, counters 0. Live objects stay.
void ResetAll();

void SetTick(DWORD dwTick);
void AdvanceTick(DWORD dwMs);
DWORD Tick();

// Sockets.
size_t SocketCount();
bool HasSocket(unsigned short wPort);
DWORD SocketSender(unsigned short wPort);
// Sockets constructed so far (successfully or not).
int SocketsOpened();
// A blocked port makes the socket's constructor throw, as a port in use does.
void BlockPort(unsigned short wPort, bool bBlocked);
// Hands one datagram, sent from dwFrom, to the socket on the port at the current
// tick. False when there is no socket or its sender check drops the datagram,
// which it then counts as foreign.
bool Deliver(unsigned short wPort, const void *pData, DWORD dwLength, DWORD dwFrom = kLoopback);
// Hands the datagrams to the socket as one read, each at its own arrival: those of
// another sender than the socket's are counted as foreign, the rest go to its
// callback (a batch callback in one call). Returns how many were handed over.
size_t DeliverBatch(unsigned short wPort, const std::vector<Datagram> &batch);
// What the socket's statistics report as the system's drops.
void SetKernelDrops(unsigned short wPort, uint64_t ullDrops);

// Sentinels.
size_t SentinelCount();
DWORD SentinelPeriod();
// Calls every sentinel's callback once, with index -1.
void TickSentinels();
// The next sentinel constructed throws.
void FailNextSentinel();
// The next sentinel constructed has no thread, as when the real one cannot start
// its thread: its SetHealthCheckCallback returns false and it never calls back.
void FailNextSentinelThread();

}  // namespace fakehost

#endif  // ORVANE_TESTS_FAKEHOSTUTIL_H
