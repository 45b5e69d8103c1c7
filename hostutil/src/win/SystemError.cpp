/*
 * Turns a Windows or Winsock error number into text, behind a std::error_category. A message is
 * looked up in the system's message table first; where that gives nothing, the number itself is
 * put into words, with the Winsock constant's name if the list here has it. Callers reach all this
 * through the one category object that SystemErrors returns.
 */
#include "SystemError.h"

// winsock2.h before windows.h, or windows.h brings the old Winsock in.
#include <winsock2.h>
// (apart, so that the order stays)
#include <windows.h>

#include <string>

namespace {

struct WinsockName {
  int iError;
  const char *pszName;
};

// The first use expands to the constant's value, while # keeps the argument as spelled, so the
// number and the name cannot drift apart.
#define ORVANE_WINSOCK_NAME(name) \
  { name, #name }
// The Winsock errors by the names their documentation gives them.
constexpr WinsockName kWinsockNames[] = {
    ORVANE_WINSOCK_NAME(WSAEINTR),
    ORVANE_WINSOCK_NAME(WSAEBADF),
    ORVANE_WINSOCK_NAME(WSAEACCES),
    ORVANE_WINSOCK_NAME(WSAEFAULT),
    ORVANE_WINSOCK_NAME(WSAEINVAL),
    ORVANE_WINSOCK_NAME(WSAEMFILE),
    ORVANE_WINSOCK_NAME(WSAEWOULDBLOCK),
    ORVANE_WINSOCK_NAME(WSAEINPROGRESS),
    ORVANE_WINSOCK_NAME(WSAEALREADY),
    ORVANE_WINSOCK_NAME(WSAENOTSOCK),
    ORVANE_WINSOCK_NAME(WSAEDESTADDRREQ),
    ORVANE_WINSOCK_NAME(WSAEMSGSIZE),
    ORVANE_WINSOCK_NAME(WSAEPROTOTYPE),
    ORVANE_WINSOCK_NAME(WSAENOPROTOOPT),
    ORVANE_WINSOCK_NAME(WSAEPROTONOSUPPORT),
    ORVANE_WINSOCK_NAME(WSAESOCKTNOSUPPORT),
    ORVANE_WINSOCK_NAME(WSAEOPNOTSUPP),
    ORVANE_WINSOCK_NAME(WSAEPFNOSUPPORT),
    ORVANE_WINSOCK_NAME(WSAEAFNOSUPPORT),
    ORVANE_WINSOCK_NAME(WSAEADDRINUSE),
    ORVANE_WINSOCK_NAME(WSAEADDRNOTAVAIL),
    ORVANE_WINSOCK_NAME(WSAENETDOWN),
    ORVANE_WINSOCK_NAME(WSAENETUNREACH),
    ORVANE_WINSOCK_NAME(WSAENETRESET),
    ORVANE_WINSOCK_NAME(WSAECONNABORTED),
    ORVANE_WINSOCK_NAME(WSAECONNRESET),
    ORVANE_WINSOCK_NAME(WSAENOBUFS),
    ORVANE_WINSOCK_NAME(WSAEISCONN),
    ORVANE_WINSOCK_NAME(WSAENOTCONN),
    ORVANE_WINSOCK_NAME(WSAESHUTDOWN),
    ORVANE_WINSOCK_NAME(WSAETOOMANYREFS),
    ORVANE_WINSOCK_NAME(WSAETIMEDOUT),
    ORVANE_WINSOCK_NAME(WSAECONNREFUSED),
    ORVANE_WINSOCK_NAME(WSAELOOP),
    ORVANE_WINSOCK_NAME(WSAENAMETOOLONG),
    ORVANE_WINSOCK_NAME(WSAEHOSTDOWN),
    ORVANE_WINSOCK_NAME(WSAEHOSTUNREACH),
    ORVANE_WINSOCK_NAME(WSAENOTEMPTY),
    ORVANE_WINSOCK_NAME(WSAEPROCLIM),
    ORVANE_WINSOCK_NAME(WSAEUSERS),
    ORVANE_WINSOCK_NAME(WSAEDQUOT),
    ORVANE_WINSOCK_NAME(WSAESTALE),
    ORVANE_WINSOCK_NAME(WSAEREMOTE),
    ORVANE_WINSOCK_NAME(WSASYSNOTREADY),
    ORVANE_WINSOCK_NAME(WSAVERNOTSUPPORTED),
    ORVANE_WINSOCK_NAME(WSANOTINITIALISED),
    ORVANE_WINSOCK_NAME(WSAEDISCON),
    ORVANE_WINSOCK_NAME(WSAENOMORE),
    ORVANE_WINSOCK_NAME(WSAECANCELLED),
    ORVANE_WINSOCK_NAME(WSAEINVALIDPROCTABLE),
    ORVANE_WINSOCK_NAME(WSAEINVALIDPROVIDER),
    ORVANE_WINSOCK_NAME(WSAEPROVIDERFAILEDINIT),
    ORVANE_WINSOCK_NAME(WSASYSCALLFAILURE),
    ORVANE_WINSOCK_NAME(WSASERVICE_NOT_FOUND),
    ORVANE_WINSOCK_NAME(WSATYPE_NOT_FOUND),
    ORVANE_WINSOCK_NAME(WSA_E_NO_MORE),
    ORVANE_WINSOCK_NAME(WSA_E_CANCELLED),
    ORVANE_WINSOCK_NAME(WSAEREFUSED),
    ORVANE_WINSOCK_NAME(WSAHOST_NOT_FOUND),
    ORVANE_WINSOCK_NAME(WSATRY_AGAIN),
    ORVANE_WINSOCK_NAME(WSANO_RECOVERY),
    ORVANE_WINSOCK_NAME(WSANO_DATA),
};
#undef ORVANE_WINSOCK_NAME

// Winsock's codes, from WSABASEERR on.
constexpr int kWinsockFirst = WSABASEERR;
// The last code of the range, itself included: 11999, as WSABASEERR is 10000.
constexpr int kWinsockLast = WSABASEERR + 1999;

// The system's message table's text, without the ".\r\n" that ends it (as
// std::system_category gives it); empty where the table has none.
std::string SystemText(int iError) {
  // Stays null when the call below fails, and LocalFree accepts null, so both outcomes share one
  // path.
  char *pszText = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the pointer
  // argument, hence the cast of &pszText. IGNORE_INSERTS leaves placeholders such as %1 as they
  // stand, since no arguments are passed for them.
  const DWORD cchText = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, static_cast<DWORD>(iError), 0, reinterpret_cast<LPSTR>(&pszText), 0, nullptr);
  std::string strText;
  if (cchText > 0 && pszText != nullptr) strText.assign(pszText, cchText);
  LocalFree(pszText);
  // The line end goes first, or the full stop before it would not be the last character. Each is
  // removed only if present: "Access is denied.\r\n" becomes "Access is denied".
  if (strText.size() >= 2 && strText.compare(strText.size() - 2, 2, "\r\n") == 0) {
    strText.resize(strText.size() - 2);
  }
  if (!strText.empty() && strText.back() == '.') strText.pop_back();
  return strText;
}

// Never returns an empty text. 5 gives "Windows error 5", 10048 gives "Winsock error 10048
// (WSAEADDRINUSE)", and a number in the Winsock range that the list lacks gives the number without
// a name.
std::string NumberedText(int iError) {
  if (iError < kWinsockFirst || iError > kWinsockLast) {
    return "Windows error " + std::to_string(iError);
  }
  std::string strText = "Winsock error " + std::to_string(iError);
  for (const WinsockName &name : kWinsockNames) {
    if (name.iError == iError) return strText + " (" + name.pszName + ")";
  }
  return strText;
}

class WindowsErrors : public std::error_category {
 public:
  const char *name() const noexcept override { return "windows"; }

  std::string message(int iError) const override {
    std::string strText = SystemText(iError);
    return strText.empty() ? NumberedText(iError) : strText;
  }

  // Compares as the system's own category does.
  std::error_condition default_error_condition(int iError) const noexcept override {
    // The base class would answer with a condition of this category, and comparing a code with a
    // std::errc value would then not match.
    return std::system_category().default_error_condition(iError);
  }
};

}  // namespace

const std::error_category &hostutil::SystemErrors() {
  // One object for the whole process, built on the first call: error codes keep a pointer to their
  // category, and categories are equal only when they are the same object.
  static const WindowsErrors s_errors;
  return s_errors;
}
