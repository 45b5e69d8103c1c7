#include "hostutil/SensorData.h"

#include <mutex>

namespace {

// The host's sink for the whole process. Constant-initialised, so a write from
// another library's static constructor or destructor still finds it.
std::mutex g_sinkMutex;                    // guards the two below and serialises sink calls
HOSTUTIL_RECORD_SINK g_pfnSink = nullptr;  // the installed sink; NULL when none
void *g_pSinkContext = nullptr;            // the host's context for g_pfnSink

}  // namespace

extern "C" void HostUtilSetRecordSink(HOSTUTIL_RECORD_SINK pfnSink, void *pContext) {
  // Taking the lock is what makes removal wait for a running call.
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_pfnSink = pfnSink;
  g_pSinkContext = pContext;
}

CPLCSensorData::CPLCSensorData() = default;

CPLCSensorData::~CPLCSensorData() = default;

CPLCWriteSensorData::CPLCWriteSensorData() = default;

CPLCWriteSensorData::~CPLCWriteSensorData() = default;

bool CPLCWriteSensorData::Write(const tagRECORDHEADER *pHeader, const unsigned char *pbyRecord,
                                const DWORD &dwLength) {
  if (pHeader == nullptr || (pbyRecord == nullptr && dwLength > 0)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  if (g_pfnSink == nullptr) {
    return false;
  }
  // The sink is the host's code: nothing it throws may cross into the module.
  try {
    return g_pfnSink(g_pSinkContext, pHeader, pbyRecord, dwLength) != 0;
  } catch (...) {
    return false;
  }
}
