// Embedded images and sprite records from any bytes: the first byte picks the
// path, the next ones the producer's settings, the rest is the data. Nothing may
// read outside the data or the decoded image, whatever sizes they claim.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/all_classes.h"
#include "core/component.h"
#include "core/references.h"
#include "render/bitmap.h"
#include "render/jpeg_decoder.h"
#include "render/render_components.h"
#include "render/sprites.h"

namespace {

using namespace voxa;

constexpr size_t kHeader = 8;

int32_t Small(uint8_t byte) { return int32_t(byte % 80) - 8; }

// Runs the embedded-image producer without a graphics context: the pixels are
// prepared as for an upload, which then does not happen.
void FuzzFromFile(const uint8_t* header, const uint8_t* data, size_t size) {
  std::unique_ptr<TKBitmap> bitmap(Create<TKBitmap>());
  bitmap->Width = Small(header[1]);
  bitmap->Height = Small(header[2]);
  auto* file = Create<TBitmapFromFile>(bitmap->Producers);
  file->BitmapFile = {int32_t(size), const_cast<uint8_t*>(data)};
  file->DataFormat = header[3] & 1;
  file->HasAlphaLayer = header[3] & 2;
  file->Transparency = uint8_t(header[3] >> 2) % 4;
  file->ImageWidth = header[4] & 1 ? Small(header[5]) : 0;
  file->ImageHeight = Small(header[6]);
  TKArrayList stack;
  file->ProduceOutput(bitmap.get(), &stack);
}

void FuzzJpeg(const uint8_t* data, size_t size) {
  JpegImage image;
  std::string error;
  if (DecodeJpeg(data, size, 512, image, error) && !image.Rgb.empty()) {
    volatile uint8_t last = image.Rgb.back();
    (void)last;
  }
}

void FuzzSprites(const uint8_t* header, const uint8_t* data, size_t size) {
  std::unique_ptr<TKBitmap> bitmap(Create<TKBitmap>());
  std::unique_ptr<TSpriteSheet> sheet(Create<TSpriteSheet>());
  sheet->Bitmap = bitmap.get();
  sheet->SpriteData = {int32_t(size), const_cast<uint8_t*>(data)};
  for (int32_t index = -1; index <= int32_t(size / 12) + 1; index++) {
    SpriteRecord record;
    if (!GetSprite(*sheet, index, record)) continue;
    SpriteQuad quad = MakeSpriteQuad(record.OriginX, record.OriginY, record.Width, record.Height, record.X, record.Y,
                                     header[1] & 1, header[1] & 2);
    volatile float sink = quad.Vertices[7] + quad.TexCoords[7];
    (void)sink;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Components destroyed by the last input are released here, as a frame's end does.
  voxa::SweepDestroyedReferences();
  static const bool registered = (voxa::RegisterAllClasses(), true);
  (void)registered;
  if (size < kHeader) return 0;
  const uint8_t* rest = data + kHeader;
  const size_t restSize = size - kHeader;
  switch (data[0] % 3) {
    case 0:
      FuzzFromFile(data, rest, restSize);
      break;
    case 1:
      FuzzJpeg(rest, restSize);
      break;
    default:
      FuzzSprites(data, rest, restSize);
      break;
  }
  return 0;
}
