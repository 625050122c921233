// Linked without the back-end: a GL call from a file that has only GL's
// constants names the library's function, which nothing provides.
#include "render/gl_constants.h"

namespace voxa {
void EnableBlending() { glEnable(GL_BLEND); }
}  // namespace voxa

int main() { voxa::EnableBlending(); }
