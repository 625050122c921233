#include "scene/steering.h"

namespace voxa {

void TSteeringBehaviour::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddByte("Kind", Kind);
  list.AddComponentRef("TargetModel", TargetModel);
  list.AddInteger("TargetCategory", TargetCategory);
  list.AddFloat("Weight", Weight, 1.0f);
  list.AddExpression("Expression", Expression);
  list.AddVector3("OutputForce", OutputForce).MarkTransient();
}

void TSteeringController::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentList("Behaviours", Behaviours);
  list.AddFloat("Mass", Mass, 1.0f);
  list.AddFloat("MaxSpeed", MaxSpeed);
  list.AddFloat("MaxForce", MaxForce, 1.0f);
  list.AddBoolean("AdjustHeading", AdjustHeading);
  list.AddFloat("NeighbourDistance", NeighbourDistance);
}

}  // namespace voxa
