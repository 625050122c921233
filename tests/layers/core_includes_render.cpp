// Compiled with core's include roots only: a folder must not see those above it,
// so this include fails.
#include "render/gl_drivers.h"
