/*
 * Maps class ids to the records that describe component classes, and creates components from them.
 * RegisterClass fills a fixed array indexed by id; lookups go by id directly, or by type or name
 * through a linear search. A class's property list is built only when GetProperties first needs
 * it, from the component at hand, and is then shared by the whole class.
 */
#include <cstring>
#include <string>

#include "core/assert.h"
#include "core/component.h"

namespace voxa {

namespace {

// Process-wide; filled before the project is read and kept for the whole run.
TKComponentInfo* componentInfos[kClassCount] = {};

}  // namespace

// The record owns its property list, so pointers into the list end with it.
TKComponentInfo::~TKComponentInfo() { delete Properties; }

void RegisterClass(uint8_t classId, const char* name, const std::type_info& type, size_t instanceSize,
                   ComponentFactory factory) {
  VOXA_ASSERT(classId < kClassCount, "class id out of range");
  VOXA_ASSERT(name != nullptr, "a registered class needs a name");
  auto* info = new TKComponentInfo();
  info->ClassId = classId;
  info->ClassType = &type;
  info->InstanceSize = instanceSize;
  info->Factory = factory;
  info->Name = name;
  // Registering an id again destroys the earlier record, so no component may still refer to that
  // one.
  delete componentInfos[classId];
  componentInfos[classId] = info;
}

// Nothing is deleted: the caller receives the previous record, which may be null, and answers for
// it.
TKComponentInfo* ExchangeClassInfo(int classId, TKComponentInfo* info) {
  VOXA_ASSERT(classId >= 0 && classId < kClassCount, "class id out of range");
  TKComponentInfo* previous = componentInfos[classId];
  componentInfos[classId] = info;
  return previous;
}

TKComponentInfo* GetInfoById(int classId) {
  if (classId < 0 || classId >= kClassCount) return nullptr;
  return componentInfos[classId];
}

TKComponentInfo* GetInfo(const TKComponent& component) {
  // Gives the dynamic type, matched exactly: a subclass that is not registered is not found
  // through its base.
  const std::type_info& type = typeid(component);
  for (TKComponentInfo* info : componentInfos)
    if (info && *info->ClassType == type) return info;
  return nullptr;
}

TKComponentInfo* GetInfoByName(const char* name) {
  for (TKComponentInfo* info : componentInfos)
    if (info && std::strcmp(info->Name, name) == 0) return info;
  return nullptr;
}

const TKPropertyList& GetProperties(TKComponent& component) {
  if (!component.Info) {
    component.Info = GetInfo(component);
    VOXA_ASSERT(component.Info != nullptr, "a component class that can be created must be registered");
  }
  TKComponentInfo& info = *component.Info;
  if (!info.Properties) {
    info.Properties = new TKPropertyList(&component);
    // Runs once per record, so what a class defines here must hold for all its instances.
    component.DefineProperties(*info.Properties);
    for (const TKProperty* property : *info.Properties)
      if (property->Type == PropType::ComponentRef && !property->ExternalAddress)
        info.ReferenceOffsets.push_back(property->Offset);
    info.HoldsReferences = !info.ReferenceOffsets.empty() || component.HoldsRunTimeReferences();
  }
  return *info.Properties;
}

TKComponent* CreateComponent(int classId, TKComponentList* ownerList) {
  TKComponentInfo* info = GetInfoById(classId);
  if (!info) return nullptr;
  TKComponent* component = info->Factory();
  // Set before Create, so that GetProperties need not search for the record by type.
  component->Info = info;
  component->Create(ownerList);
  return component;
}

const char* ClassNameOf(int classId) {
  // Answers from the class table alone, so it works for classes that are not registered. Two
  // entries with the same id would not compile.
  switch (classId) {
#define VOXA_CLASS_NAME_ENTRY(id, name, description) \
  case id:                                           \
    return #name;
    VOXA_CLASS_TABLE(VOXA_CLASS_NAME_ENTRY)
#undef VOXA_CLASS_NAME_ENTRY
  }
  return nullptr;
}

const char* ClassDescriptionOf(int classId) {
  switch (classId) {
#define VOXA_CLASS_DESCRIPTION_ENTRY(id, name, description) \
  case id:                                                  \
    return description;
    VOXA_CLASS_TABLE(VOXA_CLASS_DESCRIPTION_ENTRY)
#undef VOXA_CLASS_DESCRIPTION_ENTRY
  }
  return nullptr;
}

}  // namespace voxa
