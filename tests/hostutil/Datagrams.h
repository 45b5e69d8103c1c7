// What a test of the socket keeps of the datagrams delivered to it.
#ifndef TESTS_HOSTUTIL_DATAGRAMS_H
#define TESTS_HOSTUTIL_DATAGRAMS_H

#include <mutex>
#include <vector>

#include "Wait.h"
#include "hostutil/UDPSocket.h"
#include "tests/support/Frames.h"

namespace hostutil_test {

using testframes::Bytes;

struct Arrival {
  Bytes bytes;
  DWORD dwTime;  // arrival tick handed to the callback, ms
};

// Keeps every datagram the socket delivers.
class Collector {
 public:
  static bool Callback(const void *pContext, const unsigned char *pbyData, const DWORD &dwLength,
                       const DWORD &dwTime) {
    auto *self = static_cast<Collector *>(const_cast<void *>(pContext));
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_arrivals.push_back({Bytes(pbyData, pbyData + dwLength), dwTime});
    return true;
  }

  // Waits until a datagram equal to bytes has arrived.
  bool WaitForDatagram(const Bytes &bytes) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const Arrival &arrival : m_arrivals) {
        if (arrival.bytes == bytes) {
          return true;
        }
      }
      return false;
    });
  }

  std::vector<Arrival> Arrivals() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
  }

 private:
  std::mutex m_mutex;               // guards m_arrivals
  std::vector<Arrival> m_arrivals;  // in delivery order
};

inline std::vector<Bytes> Payloads(const std::vector<Arrival> &arrivals) {
  std::vector<Bytes> payloads;
  for (const Arrival &arrival : arrivals) {
    payloads.push_back(arrival.bytes);
  }
  return payloads;
}

// Sent last: once it is delivered, every earlier datagram has been judged.
inline const Bytes kMarker = {'M'};

}  // namespace hostutil_test

#endif  // TESTS_HOSTUTIL_DATAGRAMS_H
