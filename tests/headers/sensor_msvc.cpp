// Sensor.h in a translation unit of Microsoft's ABI: refused, unless the module
// was built with that ABI too (ORVANE_MODULE_MSVC_ABI).
#include "Sensor.h"

int SensorMsvcIndex(const CSensor &sensor) { return sensor.SensorIndex(); }
