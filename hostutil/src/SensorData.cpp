#include "hostutil/SensorData.h"

#include <mutex>

namespace {

// The host's sink for the whole process. Constant-initialised, so a write from
// another library's static constructor or destructor still finds it.
std::mutex g_sinkMutex;                    // guards the two below and serialises sink calls
HOSTUTIL_RECORD_SINK g_pfnSink = nullptr;  // the installed sink; NULL when none
void *g_pSinkContext = nullptr;            // the host's context for g_pfnSink
// True on the thread that is running the sink, which then holds g_sinkMutex.
thread_local bool t_bInSink = false;

// Sets and clears t_bInSink around one sink call, also when the sink throws.
class InSink {
 public:
  InSink() { t_bInSink = true; }
  ~InSink() { t_bInSink = false; }
  InSink(const InSink &) = delete;
  InSink &operator=(const InSink &) = delete;
};

}  // namespace

extern "C" void HostUtilSetRecordSink(HOSTUTIL_RECORD_SINK pfnSink, void *pContext) {
  // From inside the sink this thread already holds the lock: waiting for it would
  // wait for itself. The running call does not read the two again.
  if (t_bInSink) {
    g_pfnSink = pfnSink;
    g_pSinkContext = pContext;
    return;
  }
  // Taking the lock is what makes the change wait for a running call.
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
    const InSink inSink;
    return g_pfnSink(g_pSinkContext, pHeader, pbyRecord, dwLength) != 0;
  } catch (...) {
    return false;
  }
}
