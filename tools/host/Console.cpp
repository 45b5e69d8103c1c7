#include "tools/host/Console.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "tools/common/ToolSupport.h"
#include "tools/host/HostPlatform.h"

namespace orvhost {

using orvtools::Printable;
using orvtools::Printf;

void Console::LogLine(int iLevel, int iStatus, int iCode, const char *pszText) {
  // Nothing the module says may move the cursor or ring the bell.
  const std::string strText = Printable(pszText != nullptr ? pszText : "");
  std::lock_guard<std::mutex> lock(m_mutex);
  if (iLevel == 2 && iCode == 2) NoteHealth(iStatus, strText);
  ClearStatus();
  std::fprintf(m_pText, "%s L%d %s\n", TimeStamp().c_str(), iLevel, strText.c_str());
  DrawStatus();
  std::fflush(m_pText);
}

void Console::SetStatus(const std::string &strStatus) {
  if (!m_bTerminal) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  ClearStatus();
  m_strStatus = strStatus;
  DrawStatus();
  std::fflush(m_pText);
}

std::map<int, bool> Console::Health() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_healthy;
}

std::map<int, int> Console::HealthChanges() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_changes;
}

std::string Console::TimeStamp() {
  int64_t qwSeconds = 0;
  uint32_t dwNanoseconds = 0;
  WallClock(&qwSeconds, &dwNanoseconds);
  tm parts{};
  char szDate[32] = "";
  if (LocalParts(qwSeconds, &parts))
    std::strftime(szDate, sizeof szDate, "%Y-%m-%dT%H:%M:%S", &parts);
  return Printf("%s.%03ld", szDate, static_cast<long>(dwNanoseconds / 1000000));
}

// A health report is "<index>, Sensor responding." or "... not responding.".
void Console::NoteHealth(int iStatus, const std::string &strText) {
  const int iIndex = std::atoi(strText.c_str());
  const bool bHealthy = iStatus == 1;
  auto it = m_healthy.find(iIndex);
  if (it == m_healthy.end() || it->second != bHealthy) ++m_changes[iIndex];
  m_healthy[iIndex] = bHealthy;
}

void Console::ClearStatus() {
  if (m_bTerminal && !m_strStatus.empty()) std::fputs("\r\033[K", m_pText);
}

// Cut to the terminal's width, so that it never wraps and "\r" returns to its
// start; the last column stays free, where some terminals wrap at once.
void Console::DrawStatus() {
  if (!m_bTerminal || m_strStatus.empty()) return;
  const size_t cWidth = TerminalColumns(m_pText);
  const size_t cColumns = cWidth > 1 ? cWidth : 80;
  std::fputs(m_strStatus.substr(0, cColumns - 1).c_str(), m_pText);
}

}  // namespace orvhost
