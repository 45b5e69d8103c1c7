#include "SystemError.h"

// strerror has a text for every number, if only "Unknown error 4242".
const std::error_category &hostutil::SystemErrors() { return std::system_category(); }
