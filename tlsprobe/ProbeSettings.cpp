/*
 * Defines the one settings record that the main thread fills and the connection threads read.
 */
#include "tlsprobe/ProbeSettings.h"

namespace tlsprobe {

ProbeSettings probeSettings;

}  // namespace tlsprobe
