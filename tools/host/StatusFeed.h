// The host's status feed (--status-json): once a second one line of JSON with
// the figures the status line shows and more, for dashboards and scripts: per
// sensor its health and records per queue per second, the link's every counter,
// what became of the capture, and what the link watch says.
//
// Thread rules: the host's main thread. StatusJson is a plain function.
#ifndef ORVANE_TOOLS_HOST_STATUSFEED_H
#define ORVANE_TOOLS_HOST_STATUSFEED_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/host/LinkFigures.h"
#include "tools/host/Recorder.h"

namespace orvhost {

// What one line of the feed tells.
struct StatusSample {
  int64_t qwSeconds = 0;             // UTC now, seconds since 1970
  uint32_t dwNanoseconds = 0;        // and nanoseconds
  double dUptime = 0;                // seconds since the sensors started
  double dInterval = 0;              // seconds since the line before, which the rates span
  bool bEnd = false;                 // the last line: the host is stopping
  const Figures *pNow = nullptr;     // the recorder's figures now
  const Figures *pBefore = nullptr;  // and at the line before
  const std::map<int, bool> *pHealth = nullptr;  // by sensor index (Console::Health)
  const std::vector<int> *pSensors = nullptr;    // the sensors started, in order
  const LinkFigures *pLink = nullptr;            // the link's figures now
  bool bCapture = false;                         // the host writes a capture
  std::string strNotice;                         // what the link watch says; empty: nothing
};

// The line, without its line end.
std::string StatusJson(const StatusSample &sample);

class StatusFeed {
 public:
  // strPath: the file, or "-" for standard output.
  explicit StatusFeed(std::string strPath) : m_strPath(std::move(strPath)) {}
  ~StatusFeed();
  StatusFeed(const StatusFeed &) = delete;
  StatusFeed &operator=(const StatusFeed &) = delete;

  // Opens (empties) the file: "" or the system's reason.
  std::string Open();
  // Writes one line. After a failed write it says so once on standard error and
  // writes no more; the run goes on.
  void Write(const std::string &strLine);
  // Closes the file: false after a failed write or close, said on standard error.
  bool Close();

 private:
  void Fail(int iError);

  const std::string m_strPath;  // as --status-json named it
  FILE *m_pFile = nullptr;      // open between Open and Close
  bool m_bFailed = false;       // a write failed, and was reported
};

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_STATUSFEED_H
