// The module's hold on its own library, taken while it runs threads of its own.
//
// On Windows a library is unloaded under the system's loader lock, and a thread
// that ends needs that lock too: an unload that had to stop the module's threads
// would wait for them for ever. So while a sensor runs, the module keeps the
// library loaded itself, and a host's FreeLibrary only lowers the count. Where an
// unload may stop threads (Linux), the hold is nothing.
#ifndef ORVANE_PLATFORM_MODULEHOLD_H
#define ORVANE_PLATFORM_MODULEHOLD_H

namespace orvane {

// Takes one reference to the library this code is in; false when it cannot.
bool HoldModule();
// Gives back one reference HoldModule took. REQUIRES: someone else (the host)
// still holds the library, so it stays loaded while this call returns.
void ReleaseModule();

}  // namespace orvane

#endif  // ORVANE_PLATFORM_MODULEHOLD_H
