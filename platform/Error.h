// COrvaneError: the module's one error type, carrying a fixed text.
//
// Thrown where an operation meets a condition it reports by a text ("pSensor is
// NULL"), caught inside the operation that can recover or at the exported
// boundary. The text is never shown to the host.
#ifndef ORVANE_PLATFORM_ERROR_H
#define ORVANE_PLATFORM_ERROR_H

class COrvaneError {
 public:
  explicit COrvaneError(const char *pszText) : m_pszText(pszText) {}
  const char *Text() const { return m_pszText; }

 private:
  const char *m_pszText;  // a string literal; never owned
};

#endif  // ORVANE_PLATFORM_ERROR_H
