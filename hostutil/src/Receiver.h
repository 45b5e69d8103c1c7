// The platform's half of a CUDPSocket: the bound socket and the receive loop that
// the socket's thread runs. One implementation per platform (posix/UDPSocket.cpp,
// win/UDPSocket.cpp); UDPSocket.cpp owns the thread and the contract around it.
//
// Thread rules: Run on the socket's own thread; Stop, Port and Statistics on any.
// Shared by the thread and the owner, so a socket destroyed from its own callback
// lets the thread finish that call and release the receiver itself.
#ifndef HOSTUTIL_SRC_RECEIVER_H
#define HOSTUTIL_SRC_RECEIVER_H

#include <memory>
#include <system_error>

#include "hostutil/UDPSocket.h"

namespace hostutil {

// Each platform defines the class; the rest of the library reaches it only
// through these functions (no virtual calls, and no type information that a DLL
// would export).
class Receiver;

// Opens and binds the socket; throws std::system_error naming the port.
void OpenReceiver(Receiver &receiver, unsigned short wPort);
// The receive loop, until StopReceiver.
void RunReceiver(Receiver &receiver);
// Ends the loop: wakes it from its wait when bWake, else only after the running
// callback.
void StopReceiver(Receiver &receiver, bool bWake);
unsigned short ReceiverPort(const Receiver &receiver);
void ReceiverStatistics(Receiver &receiver, tagUDPSTATISTICS &stats);

// Exactly one of pfnDatagram and pfnBatch is set.
std::shared_ptr<Receiver> NewReceiver(DWORD dwSender, UDPRECEIVECALLBACK pfnDatagram,
                                      UDPBATCHCALLBACK pfnBatch, void *pContext,
                                      DWORD dwMaxDatagram);

// what is a plain string so that building the arguments cannot disturb the error.
// The system's code travels with it, so a caller can give the system's reason on
// its own.
// iError: the system's own number (errno, or Windows' and Winsock's codes).
std::system_error OpenError(const char *what, unsigned short wPort, int iError);
// The same for an error that comes with its category (the thread library's).
std::system_error OpenError(const char *what, unsigned short wPort, const std::error_code &code);

}  // namespace hostutil

#endif  // HOSTUTIL_SRC_RECEIVER_H
