#include "render/bitmap.h"

namespace voxa {

void TKBitmap::DefineProperties(TKPropertyList& list) {
  TContent::DefineProperties(list);
  list.AddInteger("Width", Width, 64);
  list.AddInteger("Height", Height, 64);
  list.AddByte("Filter", Filter);
  list.AddInteger("Handle", Handle).MarkTransient();
}

void TKBitmap::CopyAndDestroy(TContent* source) { delete source; }

void TBitmapProducerWithOptionalArgument::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddBoolean("UseBlankSource", UseBlankSource);
}

void TBitmapRect::DefineProperties(TKPropertyList& list) {
  TBitmapProducerWithOptionalArgument::DefineProperties(list);
  list.AddColor("Color", Color, {0.5f, 0.5f, 0.5f, 1.0f});
  list.AddRect("Area", Area, {-0.2f, -0.2f, 0.2f, 0.2f});
}

void TBitmapZoomRotate::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddFloat("Zoom", Zoom);
  list.AddFloat("Rotation", Rotation);
  list.AddFloat("ScaleX", ScaleX, 1);
  list.AddFloat("ScaleY", ScaleY, 1);
}

void TBitmapExpression::DefineProperties(TKPropertyList& list) {
  TBitmapProducerWithOptionalArgument::DefineProperties(list);
  list.AddExpression("Expression", Expression);
}

void TBitmapFromFile::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddBinary("BitmapFile", BitmapFile);
  list.AddByte("Transparency", Transparency);
  list.AddBoolean("HasAlphaLayer", HasAlphaLayer);
  list.AddByte("DataFormat", DataFormat);
  list.AddInteger("ImageWidth", ImageWidth);
  list.AddInteger("ImageHeight", ImageHeight);
}

void TBitmapBlur::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddInteger("Radius", Radius);
  list.AddFloat("Amplitude", Amplitude, 1);
  list.AddByte("Kernel", Kernel);
  list.AddByte("Direction", Direction);
}

void TBitmapLoad::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddComponentRef("Bitmap", Bitmap);
}

void TBitmapCombine::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddByte("Method", Method);
  list.AddBoolean("ExcludeAlpha", ExcludeAlpha);
}

void TBitmapCells::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddByte("CellColor", CellColor);
  list.AddByte("PointsPlacement", PointsPlacement);
  list.AddByte("DistanceMetric", DistanceMetric);
  list.AddInteger("Seed", Seed, 42);
  list.AddInteger("BorderPixels", BorderPixels, 2);
  list.AddInteger("PointCount", PointCount, 10);
}

void TBitmapDistort::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddScalar("Amount", Amount, 0.2f);
}

void TBitmapPixels::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddInteger("PointCount", PointCount, 10);
  list.AddByte("ColorChannel", ColorChannel);
  list.AddInteger("Seed", Seed, 42);
}

void TBitmapConvolution::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddBoolean("TransposeKernel", TransposeKernel);
  list.AddComponentRef("KernelArray", KernelArray);
  list.AddFloat("Divisor", Divisor, 1);
  list.AddFloat("Bias", Bias);
}

void TBitmapNoise::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddInteger("StartOctave", StartOctave, 1);
  list.AddInteger("Octaves", Octaves, 3);
  list.AddScalar("Offset", Offset, 0.5f);
  list.AddScalar("Persistence", Persistence, 0.7f);
  list.AddFloat("ZOffset", ZOffset, 42);
  list.AddByte("ColorChannel", ColorChannel);
  list.AddBoolean("Tile", Tile);
}

}  // namespace voxa
