// GL's names for what the driver interface describes with them: primitive modes
// and the layouts of pixel data. No entry points: a GL call from a file that
// includes only this header names the library's own function, which nothing
// links, so only the back-end files (render/gl_api.h) can call GL.
#pragma once

#include <GL/gl.h>
