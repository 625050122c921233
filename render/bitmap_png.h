// A bitmap as a PNG file, for the export command and for tests.
//
// Depends on: render/bitmap.h, render/screenshot.h (the PNG writer). Main thread,
// with a GL context current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace voxa {

class TKBitmap;

// The bitmap refreshed as the runtime would (its Update), as RGBA bytes, top row first.
std::vector<uint8_t> BitmapToRgbaTopDown(TKBitmap& bitmap);
// False when the file cannot be written.
bool WriteBitmapPng(TKBitmap& bitmap, const std::string& path);

}  // namespace voxa
