// CUDPSocket: a receive-only UDP socket with a receive thread of its own.
//
// From construction on, the socket calls the callback once per received datagram,
// on its own thread, one datagram at a time, with the arrival tick on the clock of
// CSystemTime::GetTickCount. The bytes are valid only during the call. Destroying
// the socket wakes and joins the thread: no callback runs once the destructor has
// returned, and the port can be bound again at once. The port is bound on every
// interface, without SO_REUSEADDR or SO_REUSEPORT, so no other socket shares it.
#ifndef HOSTUTIL_UDPSOCKET_H
#define HOSTUTIL_UDPSOCKET_H

#include "hostutil/HostTypes.h"

// How the socket works. Only receiving (1) exists.
enum tagEMODE { EMODE_RECEIVE = 1 };

// Called once per datagram on the socket's thread. The result is not looked at.
typedef bool (*UDPRECEIVECALLBACK)(const void *pContext, const unsigned char *pbyData,
                                   const DWORD &dwLength, const DWORD &dwTime);

class HOSTUTIL_EXPORT CUDPSocket {
 public:
  // eMode: must be EMODE_RECEIVE. wPort: the UDP port, bound on every interface.
  // bBroadcast: must be false. dwSender: the IPv4 address (host byte order,
  // 127.0.0.1 is 0x7F000001) of the only sender whose datagrams are delivered;
  // 0 delivers every sender's. dwMaxDatagram: the largest datagram delivered
  // whole; longer ones are dropped.
  // Throws std::invalid_argument for any other mode, for bBroadcast true or for
  // a NULL callback, and std::runtime_error (naming the port and the cause) when
  // the socket cannot be opened, for example when the port is in use.
  CUDPSocket(const tagEMODE &eMode, const unsigned short &wPort, const bool &bBroadcast,
             const DWORD &dwSender, UDPRECEIVECALLBACK pfnCallback, void *pContext,
             DWORD dwMaxDatagram);
  // Called from inside the callback, it does not wait: that call is the last,
  // and the port is free once it has returned.
  virtual ~CUDPSocket();
  CUDPSocket(const CUDPSocket &) = delete;
  CUDPSocket &operator=(const CUDPSocket &) = delete;

  // The port actually bound (the kernel's choice when constructed with 0).
  unsigned short GetPort() const;

  struct Impl;

 private:
  Impl *m_pImpl;  // the platform's socket and thread; owned
};

#endif  // HOSTUTIL_UDPSOCKET_H
