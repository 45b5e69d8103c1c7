// A fixture of the layering test: a sensor reaching up into the module by a
// path that climbs out of its folder.
#include "link/VehicleIF.h"
#include "../module/HostLog.h"
