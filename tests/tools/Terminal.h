// A tool on a terminal of its own (a pseudo-terminal), as a user runs it: what
// it draws there, read as it comes by a thread of the test's, so that a test
// can wait for a line and go on while the tool runs.
#ifndef ORVANE_TESTS_TOOLS_TERMINAL_H
#define ORVANE_TESTS_TOOLS_TERMINAL_H

#include <poll.h>
#include <pty.h>

#include <atomic>
#include <mutex>

#include "tests/tools/ToolsFixture.h"

namespace toolstest {

class TerminalProcess {
 public:
  // args[0] the program; strEnvironment its only variable ("NAME=value"); its
  // standard output on the terminal, its standard error thrown away.
  TerminalProcess(const std::vector<std::string> &args, const std::string &strEnvironment) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int iSlave = -1;
    if (openpty(&m_iMaster, &iSlave, nullptr, nullptr, &size) != 0) return;
    std::vector<char *> argv;
    for (const std::string &strArg : args) argv.push_back(const_cast<char *>(strArg.c_str()));
    argv.push_back(nullptr);
    char *envp[] = {const_cast<char *>(strEnvironment.c_str()), nullptr};
    m_pid = fork();
    if (m_pid == 0) {
      dup2(iSlave, STDOUT_FILENO);
      const int iNull = open("/dev/null", O_WRONLY);
      dup2(iNull, STDERR_FILENO);
      execve(argv[0], argv.data(), envp);
      _exit(127);
    }
    close(iSlave);
    m_reader = std::thread([this] { Read(); });
  }
  ~TerminalProcess() {
    if (m_pid > 0 && !m_bReaped) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    m_bStop = true;
    if (m_reader.joinable()) m_reader.join();
    if (m_iMaster >= 0) close(m_iMaster);
  }
  TerminalProcess(const TerminalProcess &) = delete;
  TerminalProcess &operator=(const TerminalProcess &) = delete;

  bool Started() const { return m_pid > 0; }
  std::string Screen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strScreen;
  }
  // True once the terminal shows the text (after the offset cbAfter of all it got).
  bool WaitForScreen(const std::string &strText, Ms patience = kPatience, size_t cbAfter = 0) {
    return WaitUntil([&] { return Screen().find(strText, cbAfter) != std::string::npos; },
                     patience);
  }
  void Signal(int iSignal) const { kill(m_pid, iSignal); }
  // The exit status once the program has ended and its terminal is read to the
  // end; -1 when it was killed, after the patience or by a signal.
  int Wait(Ms patience = kPatience) {
    int iStatus = 0;
    const bool bExited =
        WaitUntil([&] { return waitpid(m_pid, &iStatus, WNOHANG) == m_pid; }, patience);
    if (!bExited) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &iStatus, 0);
    }
    m_bReaped = true;
    if (m_reader.joinable()) m_reader.join();
    return bExited && WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
  }

 private:
  // Until the terminal's other side has gone (EIO) or the test stops.
  void Read() {
    while (!m_bStop) {
      pollfd fd{m_iMaster, POLLIN, 0};
      if (poll(&fd, 1, 100) < 0) break;
      if (fd.revents == 0) continue;
      char buffer[4096];
      const ssize_t cb = read(m_iMaster, buffer, sizeof buffer);
      if (cb <= 0) break;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_strScreen.append(buffer, static_cast<size_t>(cb));
    }
  }

  int m_iMaster = -1;
  pid_t m_pid = -1;
  bool m_bReaped = false;
  std::atomic<bool> m_bStop{false};
  std::mutex m_mutex;       // guards m_strScreen
  std::string m_strScreen;  // everything the terminal got
  std::thread m_reader;
};

}  // namespace toolstest

#endif  // ORVANE_TESTS_TOOLS_TERMINAL_H
