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

// Keeps every datagram of every read with its arrival, as the batch callback hands
// them over.
class ArrivalCollector {
 public:
  struct Dated {
    Bytes bytes;
    tagUDPARRIVAL arrival;
  };
  static bool Callback(const void *pContext, const unsigned char *const *ppbyData,
                       const DWORD *pdwLength, const tagUDPARRIVAL *pArrival,
                       const DWORD &dwCount) {
    auto *self = static_cast<ArrivalCollector *>(const_cast<void *>(pContext));
    std::lock_guard<std::mutex> lock(self->m_mutex);
    for (DWORD i = 0; i < dwCount; ++i) {
      self->m_dated.push_back({Bytes(ppbyData[i], ppbyData[i] + pdwLength[i]), pArrival[i]});
    }
    return true;
  }
  bool WaitForCount(size_t cDatagrams) {
    return WaitUntil([&] {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_dated.size() >= cDatagrams;
    });
  }
  std::vector<Dated> Datagrams() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dated;
  }

 private:
  std::mutex m_mutex;          // guards m_dated
  std::vector<Dated> m_dated;  // in delivery order
};

// Sent last: once it is delivered, every earlier datagram has been judged.
inline const Bytes kMarker = {'M'};

}  // namespace hostutil_test

#endif  // TESTS_HOSTUTIL_DATAGRAMS_H
