/*
 * Copies a component tree in three passes that share the ObjId fields of the source. Number gives
 * each source component an index, CopyTree builds the copies and files each under its source's
 * index, and FixReferences redirects references inside the tree to the copies and sets the ids
 * back to 0. References to components outside the tree keep their targets, which relies on those
 * having ObjId 0.
 */
#include "core/component.h"

namespace voxa {

namespace {

struct CloneContext {
  TKArrayList idList{true};
  TKArrayList resetList{true};
  TKArrayList fixupList{true};

  // Ids start at 1 so that 0 keeps meaning "outside the tree being cloned".
  CloneContext() { idList.Add(nullptr); }

  void Number(TKComponent& component) {
    component.ObjId = idList.Count;
    // Reserves the slot that CopyTree fills, keeping Count equal to the next id.
    idList.Add(nullptr);
    resetList.Add(&component.ObjId);
    for (TKProperty* property : component.Properties()) {
      if (!IsListType(property->Type)) continue;
      for (TKComponent* child : *GetProperty(component, *property).List) Number(*child);
    }
  }

  TKComponent* CopyTree(TKComponent& source, TKComponent* destination) {
    const bool layered = destination != nullptr;
    if (!destination) destination = CreateComponent(source.GetClassId(), nullptr);
    idList.Set(source.ObjId, destination);
    for (TKProperty* property : source.Properties()) {
      if (property->NoClone) continue;
      PropertyValue value = GetProperty(source, *property);
      // Only the top component can be layered, since children are copied without a destination.
      // With a default of 1, a source value of 1 leaves a destination's 5 alone.
      if (layered && IsDefaultValue(*property, value)) continue;
      if (IsListType(property->Type)) {
        TKComponentList* target = GetProperty(*destination, *property).List;
        for (TKComponent* child : *value.List) target->AddComponent(CopyTree(*child, nullptr));
        // For a list this copies nothing; it only marks the destination as changed.
        SetProperty(*destination, *property, value);
        continue;
      }
      SetProperty(*destination, *property, value);
      // The target may not be copied yet, so the field holds the source's reference until the
      // whole tree is built.
      if (property->Type == PropType::ComponentRef && value.Component && value.Component->ObjId != 0)
        fixupList.Add(FieldAddress(*destination, *property));
    }
    destination->AfterLoad();
    return destination;
  }

  void FixReferences() {
    for (int32_t i = 0; i < fixupList.Count; i++) {
      auto* field = static_cast<TKComponent**>(fixupList.Get(i));
      *field = static_cast<TKComponent*>(idList.Get((*field)->ObjId));
    }
    // Comes last because the loop above still looks up copies by these ids.
    for (int32_t i = 0; i < resetList.Count; i++) *static_cast<int32_t*>(resetList.Get(i)) = 0;
  }
};

}  // namespace

TKComponent* Clone(TKComponent& source, TKComponent* destination) {
  CloneContext context;
  context.Number(source);
  TKComponent* copy = context.CopyTree(source, destination);
  context.FixReferences();
  // A fresh copy has no owner list through which GetApp could climb to the application.
  copy->App = source.GetApp();
  return copy;
}

}  // namespace voxa
