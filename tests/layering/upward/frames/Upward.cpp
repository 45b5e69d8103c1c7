// A fixture of the layering test: frames/ reaching up into link/ and the platform.
#include "frames/ByteBuffer.h"
#include "link/VehicleIF.h"
#include "hostutil/UDPSocket.h"
