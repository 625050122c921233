#include "scene/models.h"

namespace voxa {

void TModel::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentList("Definitions", Definitions);
  list.AddComponentList("States", States);
  list.AddComponentList("OnSpawn", OnSpawn);
  list.AddComponentList("OnUpdate", OnUpdate);
  list.AddComponentList("OnCollision", OnCollision);
  list.AddComponentList("OnRender", OnRender);
  list.AddComponentList("OnRemove", OnRemove);
  list.AddComponentRef("Prototype", Prototype);
  list.AddVector3("Position", Position);
  list.AddVector3("Rotation", Rotation);
  list.AddVector3("Velocity", Velocity);
  list.AddVector3("Scale", Scale, {1, 1, 1});
  list.AddVector3("RotationVelocity", RotationVelocity);
  list.AddByte("Category", Category);
  list.AddRect("CollisionBounds", CollisionBounds);
  list.AddVector3("CollisionOffset", CollisionOffset);
  list.AddByte("CollisionStyle", CollisionStyle);
  list.AddByte("RenderOrder", RenderOrder);
  list.AddInteger("ModelNumber", ModelNumber).MarkTransient();
  list.AddComponentRef("CollidedWith", CollidedWith).MarkTransient().MarkNoClone();
  list.AddFloat("RandomValue", RandomValue).MarkTransient().MarkNoClone();
}

void TModelState::DefineProperties(TKPropertyList& list) {
  TStateBase::DefineProperties(list);
  list.AddComponentList("OnCollision", OnCollision);
}

void TSpawnModel::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Model", Model);
  list.AddVector3("Position", Position);
  list.AddVector3("Rotation", Rotation);
  list.AddVector3("Scale", Scale, {1, 1, 1});
  list.AddByte("SpawnStyle", SpawnStyle);
  list.AddBoolean("PositionIsRelative", PositionIsRelative);
  list.AddBoolean("SpawnerIsParent", SpawnerIsParent);
}

void TRemoveModel::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Model", Model);
}

void TRemoveAllModels::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Model", Model);
}

void TSetModelState::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("State", State);
}

}  // namespace voxa
