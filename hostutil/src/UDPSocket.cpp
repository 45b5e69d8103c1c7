/*
 * Opens a bound UDP socket with a thread that receives on it, and takes both down again. Both
 * constructors go through OpenSocket, which checks the arguments, binds and then starts the
 * thread, so a constructed object has a bound receiver. The Impl and the thread each hold a
 * reference to that receiver, and the last to let go frees it.
 */
#include "hostutil/UDPSocket.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "Receiver.h"
#include "SystemError.h"

std::system_error hostutil::OpenError(const char *what, unsigned short wPort, int iError) {
  return OpenError(what, wPort, std::error_code(iError, SystemErrors()));
}

// With what "start the receive thread for" and port 2111 the text begins "cannot start the receive
// thread for UDP port 2111"; std::system_error adds the code's own text.
std::system_error hostutil::OpenError(const char *what, unsigned short wPort,
                                      const std::error_code &code) {
  return std::system_error(code,
                           std::string("cannot ") + what + " UDP port " + std::to_string(wPort));
}

struct CUDPSocket::Impl {
  std::shared_ptr<hostutil::Receiver> m_pReceiver;  // the socket; shared with the thread
  std::thread m_thread;                             // runs RunReceiver
};

namespace {

std::unique_ptr<CUDPSocket::Impl> OpenSocket(const tagEMODE &eMode, unsigned short wPort,
                                             bool bBroadcast, DWORD dwSender,
                                             UDPRECEIVECALLBACK pfnDatagram,
                                             UDPBATCHCALLBACK pfnBatch, void *pContext,
                                             DWORD dwMaxDatagram) {
  // Each constructor passes nullptr for the callback kind it lacks, so both are null only when the
  // caller's own was.
  if (eMode != EMODE_RECEIVE || bBroadcast || (pfnDatagram == nullptr && pfnBatch == nullptr)) {
    throw std::invalid_argument("UDP port " + std::to_string(wPort) +
                                ": only receiving, without broadcast, to a callback");
  }
  auto pImpl = std::make_unique<CUDPSocket::Impl>();
  pImpl->m_pReceiver =
      hostutil::NewReceiver(dwSender, pfnDatagram, pfnBatch, pContext, dwMaxDatagram);
  // Bound on the caller's thread, so a failure reaches the constructor's caller; pImpl then frees
  // the receiver, as ~CUDPSocket does not run for a failed constructor.
  hostutil::OpenReceiver(*pImpl->m_pReceiver, wPort);
  try {
    // The lambda copies the shared_ptr and not pImpl, because a detached thread can outlive the
    // Impl.
    pImpl->m_thread =
        std::thread([pReceiver = pImpl->m_pReceiver] { hostutil::RunReceiver(*pReceiver); });
  } catch (const std::system_error &e) {
    throw hostutil::OpenError("start the receive thread for", wPort, e.code());
  }
  return pImpl;
}

}  // namespace

CUDPSocket::CUDPSocket(const tagEMODE &eMode, const unsigned short &wPort, const bool &bBroadcast,
                       const DWORD &dwSender, UDPRECEIVECALLBACK pfnCallback, void *pContext,
                       DWORD dwMaxDatagram)
    : m_pImpl(OpenSocket(eMode, wPort, bBroadcast, dwSender, pfnCallback, nullptr, pContext,
                         dwMaxDatagram)
                  .release()) {}

CUDPSocket::CUDPSocket(const tagEMODE &eMode, const unsigned short &wPort, const bool &bBroadcast,
                       const DWORD &dwSender, UDPBATCHCALLBACK pfnCallback, void *pContext,
                       DWORD dwMaxDatagram)
    : m_pImpl(OpenSocket(eMode, wPort, bBroadcast, dwSender, nullptr, pfnCallback, pContext,
                         dwMaxDatagram)
                  .release()) {}

CUDPSocket::~CUDPSocket() {
  if (m_pImpl->m_thread.get_id() == std::this_thread::get_id()) {
    // Destroyed from inside the callback: the thread ends when that call returns
    // and then closes the socket itself.
    hostutil::StopReceiver(*m_pImpl->m_pReceiver, false);
    m_pImpl->m_thread.detach();
  } else {
    // Stop comes before join: the loop runs until it is stopped, so joining first would wait
    // forever.
    hostutil::StopReceiver(*m_pImpl->m_pReceiver, true);
    m_pImpl->m_thread.join();
  }
  // Both branches leave m_thread unjoinable; deleting a joinable std::thread would call
  // std::terminate.
  delete m_pImpl;
}

unsigned short CUDPSocket::GetPort() const { return hostutil::ReceiverPort(*m_pImpl->m_pReceiver); }

void CUDPSocket::GetStatistics(tagUDPSTATISTICS &stats) const {
  hostutil::ReceiverStatistics(*m_pImpl->m_pReceiver, stats);
}
