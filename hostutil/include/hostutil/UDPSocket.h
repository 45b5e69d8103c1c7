// CUDPSocket: a receive-only UDP socket with a receive thread of its own.
//
// From construction on, the socket hands every datagram it receives to its
// callback, on its own thread, one call at a time, with its arrival. The callback
// takes either one datagram per call (UDPRECEIVECALLBACK, with the arrival tick on
// the clock of CSystemTime::GetTickCount) or every datagram of one read of the
// socket at once (UDPBATCHCALLBACK, with each datagram's arrival as precisely as the
// system dates it: tagUDPARRIVAL), in arrival order either way. The bytes are valid only during
// the call. Destroying the socket wakes and joins the thread: no callback runs once
// the destructor has returned, and the port can be bound again at once. The port is
// bound on every interface, without SO_REUSEADDR or SO_REUSEPORT, so no other
// socket shares it.
//
// Datagrams from a sender other than the one named are never handed to the
// callback; GetStatistics counts them, names the latest such sender, and gives the
// system's own count of datagrams it dropped.
#ifndef HOSTUTIL_UDPSOCKET_H
#define HOSTUTIL_UDPSOCKET_H

#include <stdint.h>

#include "hostutil/HostTypes.h"
#include "hostutil/TimeTypes.h"

// How the socket works. Only receiving (1) exists.
enum tagEMODE { EMODE_RECEIVE = 1 };

// Called once per datagram on the socket's thread. The result is not looked at.
typedef bool (*UDPRECEIVECALLBACK)(const void *pContext, const unsigned char *pbyData,
                                   const DWORD &dwLength, const DWORD &dwTime);

// When a datagram arrived: the wall-clock time, as precisely as the socket's time
// source gives it, and the same instant on the tick clock.
struct tagUDPARRIVAL {
  tagTIMEZQ time;  // UTC, to the nanosecond
  DWORD dwTick;    // ms on the clock of CSystemTime::GetTickCount: the tick time falls in
};

// Where a socket's arrival times come from (tagUDPSTATISTICS::dwTimeSource).
constexpr DWORD UDP_TIME_NONE = 0;    // no socket, or nothing known
constexpr DWORD UDP_TIME_KERNEL = 1;  // the system's receive timestamp of each datagram
constexpr DWORD UDP_TIME_READ = 2;    // the clock, read at nanosecond resolution once per read

// Called once per read on the socket's thread with the dwCount (1 or more)
// datagrams of that read: datagram i is ppbyData[i], pdwLength[i] bytes long and
// arrived at pArrival[i]. The result is not looked at.
typedef bool (*UDPBATCHCALLBACK)(const void *pContext, const unsigned char *const *ppbyData,
                                 const DWORD *pdwLength, const tagUDPARRIVAL *pArrival,
                                 const DWORD &dwCount);

// The most datagrams one read hands to a batch callback.
constexpr unsigned UDP_DATAGRAMS_PER_READ = 32;

// ullKernelDrops of a system that cannot tell.
constexpr uint64_t UDP_DROPS_UNKNOWN = ~static_cast<uint64_t>(0);

// What a socket saw beside the datagrams it delivered, since it was constructed.
struct tagUDPSTATISTICS {
  uint64_t ullForeign = 0;        // datagrams of another sender than the named one, not delivered
  DWORD dwLastForeignSender = 0;  // IPv4 address of the latest of them whose sender was read,
                                  // host byte order; 0: none
  uint64_t ullKernelDrops = 0;    // datagrams the system dropped, above all for a full receive
                                  // buffer; UDP_DROPS_UNKNOWN where it cannot tell
  DWORD dwReceiveBuffer = 0;      // receive buffer the system granted, bytes; 0 when unknown
  DWORD dwTimeSource = UDP_TIME_NONE;  // where the arrival times come from: UDP_TIME_*
};

class HOSTUTIL_EXPORT CUDPSocket {
 public:
  // eMode: must be EMODE_RECEIVE. wPort: the UDP port, bound on every interface.
  // bBroadcast: must be false. dwSender: the IPv4 address (host byte order,
  // 127.0.0.1 is 0x7F000001) of the only sender whose datagrams are delivered;
  // 0 delivers every sender's. With a sender named, that sender's datagrams of
  // exactly 2 bytes arrive cut to their first byte, and other senders' datagrams
  // of fewer than 2 bytes are dropped as the system drops them (both lengths mark
  // the foreign datagrams cheaply; no frame is that short). dwMaxDatagram: the
  // largest datagram delivered whole; longer ones are dropped.
  // Throws std::invalid_argument for any other mode, for bBroadcast true or for
  // a NULL callback, and std::system_error (naming the port; its code is the
  // system's error, for example EADDRINUSE when the port is in use) when the socket
  // cannot be opened.
  CUDPSocket(const tagEMODE &eMode, const unsigned short &wPort, const bool &bBroadcast,
             const DWORD &dwSender, UDPRECEIVECALLBACK pfnCallback, void *pContext,
             DWORD dwMaxDatagram);
  // The same, handing over each read whole.
  CUDPSocket(const tagEMODE &eMode, const unsigned short &wPort, const bool &bBroadcast,
             const DWORD &dwSender, UDPBATCHCALLBACK pfnCallback, void *pContext,
             DWORD dwMaxDatagram);
  // Called from inside the callback, it does not wait: that call is the last,
  // and the port is free once it has returned.
  virtual ~CUDPSocket();
  CUDPSocket(const CUDPSocket &) = delete;
  CUDPSocket &operator=(const CUDPSocket &) = delete;

  // The port actually bound (the kernel's choice when constructed with 0).
  unsigned short GetPort() const;
  // The figures so far; any thread may ask while datagrams arrive. Each counter
  // is read whole, but two counters may come from moments a datagram apart.
  void GetStatistics(tagUDPSTATISTICS &stats) const;

  struct Impl;

 private:
  Impl *m_pImpl;  // the platform's socket and thread; owned
};

#endif  // HOSTUTIL_UDPSOCKET_H
