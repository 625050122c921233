#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace voxa {

class TGLDriverBase;

// Writes RGBA pixels, top row first, as a PNG; false when the file cannot be written.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);
// The frame about to be shown (the back buffer before the swap) as a PNG; fatal on failure.
void SaveScreenshot(TGLDriverBase& driver, const std::string& path, int width, int height);

}  // namespace voxa
