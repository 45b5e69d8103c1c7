// The category of the platform's own error numbers (errno, or Windows' and
// Winsock's codes), the one every std::system_error of the library carries; one
// implementation per platform (posix/SystemError.cpp, win/SystemError.cpp). Any
// thread.
#ifndef HOSTUTIL_SRC_SYSTEMERROR_H
#define HOSTUTIL_SRC_SYSTEMERROR_H

#include <system_error>

namespace hostutil {

// The system's text for each error, as std::system_category gives it; where the
// system has no text, the error's number and, for a Winsock error, its name
// ("Winsock error 10048 (WSAEADDRINUSE)"), so that a line never says less than the
// number.
const std::error_category &SystemErrors();

}  // namespace hostutil

#endif  // HOSTUTIL_SRC_SYSTEMERROR_H
