#pragma once

namespace voxa {

// Lets the 2D render commands read the driver, frame time and viewport of their application.
void InstallFrameContextSource();

}  // namespace voxa
