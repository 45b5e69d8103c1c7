// The utility library's classes, as the module uses them.
#ifndef ORVANE_PLATFORM_UTILITYLIBRARY_H
#define ORVANE_PLATFORM_UTILITYLIBRARY_H

#include "hostutil/Critical.h"
#include "hostutil/SensorData.h"
#include "hostutil/SystemTime.h"
#include "hostutil/UDPSocket.h"
#include "hostutil/WatchSentinel.h"

#endif  // ORVANE_PLATFORM_UTILITYLIBRARY_H
