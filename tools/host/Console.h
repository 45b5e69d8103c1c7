// The host's console: the module's log lines with a time stamp and their level,
// and on a terminal a status line redrawn in place under them, cut to the
// terminal's width; and the sensors' health as the module's health reports tell
// it.
//
// Thread rules: the module calls the log callback from its own threads, so every
// member takes m_mutex, and every output goes out whole under it.
#ifndef ORVANE_TOOLS_HOST_CONSOLE_H
#define ORVANE_TOOLS_HOST_CONSOLE_H

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace orvhost {

class Console {
 public:
  // pText: where the lines go (standard output, or standard error when the capture
  // takes standard output), the caller's; bTerminal: pText is a terminal, so the
  // status line is drawn.
  Console(FILE *pText, bool bTerminal) : m_pText(pText), m_bTerminal(bTerminal) {}

  // One line of the module's log, as the log callback received it.
  void LogLine(int iLevel, int iStatus, int iCode, const char *pszText);

  // The status line to show from now on; nothing without a terminal.
  void SetStatus(const std::string &strStatus);
  // Clears the status line, before the summary.
  void EndStatus() { SetStatus(std::string()); }

  // Each sensor's verdict by the latest health report, by index.
  std::map<int, bool> Health();
  // The health reports that changed a sensor's verdict, by index.
  std::map<int, int> HealthChanges();

 private:
  static std::string TimeStamp();
  void NoteHealth(int iStatus, const std::string &strText);
  void ClearStatus();
  void DrawStatus();

  FILE *const m_pText;            // where the lines go
  const bool m_bTerminal;         // m_pText is a terminal
  std::mutex m_mutex;             // guards everything below, and the output
  std::string m_strStatus;        // shown on the terminal's last line
  std::map<int, bool> m_healthy;  // by sensor index, from the health reports
  std::map<int, int> m_changes;   // health reports that changed a verdict
};

}  // namespace orvhost

#endif  // ORVANE_TOOLS_HOST_CONSOLE_H
