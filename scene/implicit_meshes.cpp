#include "scene/implicit_meshes.h"

namespace voxa {

void TImplicitFunction::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddVector3("Position", Position);
  list.AddVector3("Scale", Scale, {1, 1, 1});
  list.AddVector3("Rotation", Rotation);
}

void TImplicitPrimitive::DefineProperties(TKPropertyList& list) {
  TImplicitFunction::DefineProperties(list);
  list.AddByte("Kind", Kind);
  list.AddFloat("MajorRadius", MajorRadius);
  list.AddFloat("MinorRadius", MinorRadius);
}

void TImplicitExpression::DefineProperties(TKPropertyList& list) {
  TImplicitFunction::DefineProperties(list);
  list.AddExpression("Expression", Expression);
  list.AddFloat("X", X).MarkTransient();
  list.AddFloat("Y", Y).MarkTransient();
  list.AddFloat("Z", Z).MarkTransient();
}

void TImplicitCombine::DefineProperties(TKPropertyList& list) {
  TImplicitFunction::DefineProperties(list);
  list.AddByte("Kind", Kind);
  list.AddFloat("Blend", Blend);
  list.AddComponentList("Children", Children);
}

void TImplicitWarp::DefineProperties(TKPropertyList& list) {
  TImplicitFunction::DefineProperties(list);
  list.AddByte("Kind", Kind);
  list.AddComponentList("Children", Children);
  list.AddFloat("Amount", Amount);
}

void TMeshImplicit::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddComponentList("Functions", Functions);
  list.AddScalar("GridSize", GridSize, 0.05f);
  list.AddInteger("GridBounds", GridBounds, 100);
  list.AddBoolean("FullScan", FullScan);
}

}  // namespace voxa
