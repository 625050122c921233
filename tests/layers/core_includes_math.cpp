// Compiled with core's include roots only: a folder sees those below it.
#include "core/component.h"
#include "math/vector_types.h"
