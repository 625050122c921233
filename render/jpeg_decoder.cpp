/*
 * Decodes a JPEG held in memory into packed RGB rows through the TurboJPEG API. The header is read
 * first, so colour space and size are checked before the pixel buffer is allocated and filled.
 */
#include "render/jpeg_decoder.h"

#include <turbojpeg.h>

namespace voxa {

namespace {

// Owns the decoder handle, so each return path of DecodeJpeg releases it; copying is deleted
// because two owners would destroy it twice.
class DecompressHandle {
 public:
  DecompressHandle() : handle(tjInitDecompress()) {}
  ~DecompressHandle() {
    if (handle) tjDestroy(handle);
  }
  DecompressHandle(const DecompressHandle&) = delete;
  DecompressHandle& operator=(const DecompressHandle&) = delete;
  tjhandle Get() const { return handle; }
  std::string LastError() const { return tjGetErrorStr2(handle); }

 private:
  tjhandle handle;
};

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, int32_t maxSide, JpegImage& image, std::string& error) {
  image = {};
  if (!data || size == 0) {
    error = "no JPEG data";
    return false;
  }
  DecompressHandle decoder;
  if (!decoder.Get()) {
    error = "the JPEG decoder cannot start";
    return false;
  }
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(decoder.Get(), data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                          &colorspace) != 0) {
    error = "not a readable JPEG: " + decoder.LastError();
    return false;
  }
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    error = "CMYK JPEG images are not supported";
    return false;
  }
  // Bounds the allocation below: with maxSide 4096 it is at most 4096 × 4096 × 3 = 50,331,648
  // bytes.
  if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) {
    error = "JPEG size " + std::to_string(width) + "x" + std::to_string(height) + " is out of range";
    return false;
  }
  image.Width = width;
  image.Height = height;
  image.Rgb.assign(size_t(width) * size_t(height) * 3, 0);
  // Pitch 0 means width × 3, rows without padding, which matches the size assigned above.
  if (tjDecompress2(decoder.Get(), data, static_cast<unsigned long>(size), image.Rgb.data(), width, 0, height, TJPF_RGB,
                    TJFLAG_BOTTOMUP) != 0) {
    // A warning still leaves pixels in the buffer, so the image is kept and the message passed on.
    if (tjGetErrorCode(decoder.Get()) != TJERR_WARNING) {
      error = "JPEG data is corrupt: " + decoder.LastError();
      image = {};
      return false;
    }
    image.Warning = decoder.LastError();
  }
  return true;
}

}  // namespace voxa
