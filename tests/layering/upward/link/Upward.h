// A fixture of the layering test: the link reaching up into the sensors.
#include "sensors/VehicleSensor.h"
#include "Sensor.h"
