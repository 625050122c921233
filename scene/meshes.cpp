#include "scene/meshes.h"

#include "scene/animators.h"
#include "scene/collision.h"
#include "scene/implicit_meshes.h"
#include "scene/models.h"
#include "scene/steering.h"

namespace voxa {

void TMesh::DefineProperties(TKPropertyList& list) {
  TContent::DefineProperties(list);
  list.AddInteger("CurrentRecursion", CurrentRecursion).MarkTransient();
}

void TMesh::CopyAndDestroy(TContent* source) { delete source; }

void TMeshProducer::DefineProperties(TKPropertyList& list) {
  TContentProducer::DefineProperties(list);
  list.AddVector3("Scale", Scale, {1, 1, 1});
}

void TMeshBox::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddInteger("XCount", XCount);
  list.AddInteger("YCount", YCount);
  list.AddBoolean("Grid2DOnly", Grid2DOnly);
}

void TMeshSphere::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddInteger("ZSamples", ZSamples, 10);
  list.AddInteger("RadialSamples", RadialSamples, 10);
}

void TMeshNoise::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddVector3("NoiseFrequency", NoiseFrequency);
  list.AddVector3("NoiseScale", NoiseScale);
  list.AddBoolean("SymmetryX", SymmetryX);
  list.AddBoolean("SymmetryY", SymmetryY);
  list.AddBoolean("SymmetryZ", SymmetryZ);
}

void TMeshExpression::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddExpression("Expression", Expression);
  list.AddBoolean("AutoNormals", AutoNormals, 255);
  list.AddBoolean("VertexColors", VertexColors);
  list.AddBoolean("HasTexCoords", HasTexCoords);
}

void TMeshImport::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddBinary("MeshData", MeshData);
  list.AddBoolean("HasVertexColors", HasVertexColors);
  list.AddBoolean("HasTextureCoords", HasTextureCoords);
}

void TMeshLoad::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddComponentRef("Mesh", Mesh);
}

void TMeshTransform::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddVector3("Position", Position);
  list.AddVector3("Rotation", Rotation);
  list.AddBoolean("Accumulate", Accumulate);
}

void TMeshLoop::DefineProperties(TKPropertyList& list) {
  TMeshProducer::DefineProperties(list);
  list.AddInteger("Count", Count);
  list.AddInteger("RecursionCount", RecursionCount);
  list.AddComponentList("OnIteration", OnIteration);
  list.AddInteger("Iteration", Iteration).MarkTransient();
  list.AddVector3("Position", Position);
  list.AddVector3("Rotation", Rotation);
}

void RegisterSceneClasses() {
  RegisterClass<TMesh>(14, "TMesh");
  RegisterClass<TModel>(15, "TModel");
  RegisterClass<TSpawnModel>(18, "TSpawnModel");
  RegisterClass<TRemoveModel>(19, "TRemoveModel");
  RegisterClass<TMeshBox>(20, "TMeshBox");
  RegisterClass<TMeshSphere>(21, "TMeshSphere");
  RegisterClass<TMeshNoise>(22, "TMeshNoise");
  RegisterClass<TMeshExpression>(23, "TMeshExpression");
  RegisterClass<TMeshCombine>(24, "TMeshCombine");
  RegisterClass<TMeshLoad>(25, "TMeshLoad");
  RegisterClass<TMeshTransform>(26, "TMeshTransform");
  RegisterClass<TMeshLoop>(27, "TMeshLoop");
  RegisterClass<TRemoveAllModels>(28, "TRemoveAllModels");
  RegisterClass<TMeshImplicit>(29, "TMeshImplicit");
  RegisterClass<TImplicitPrimitive>(30, "TImplicitPrimitive");
  RegisterClass<TImplicitExpression>(31, "TImplicitExpression");
  RegisterClass<TImplicitCombine>(32, "TImplicitCombine");
  RegisterClass<TImplicitWarp>(33, "TImplicitWarp");
  RegisterClass<TMeshImport>(34, "TMeshImport");
  RegisterClass<TModelState>(36, "TModelState");
  RegisterClass<TSetModelState>(37, "TSetModelState");
  RegisterClass<TAnimatorGroup>(38, "TAnimatorGroup");
  RegisterClass<TAnimatorSimple>(39, "TAnimatorSimple");
  RegisterClass<TMouseModelController>(40, "TMouseModelController");
  RegisterClass<TStartAnimator>(41, "TStartAnimator");
  RegisterClass<TDefineCollision>(104, "TDefineCollision");
  RegisterClass<TSteeringController>(113, "TSteeringController");
  RegisterClass<TSteeringBehaviour>(114, "TSteeringBehaviour");
}

}  // namespace voxa
