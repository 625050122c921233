#include <cstring>
#include <string>

#include "core/component.h"
#include "core/fatal_error.h"

namespace voxa {

namespace {

// Process-wide; filled before the project is read and kept for the whole run.
TKComponentInfo* componentInfos[kClassCount] = {};

}  // namespace

TKComponentInfo::~TKComponentInfo() { delete Properties; }

void RegisterClass(uint8_t classId, const char* name, const std::type_info& type, ComponentFactory factory) {
  if (classId >= kClassCount) FatalError("Class id " + std::to_string(classId) + " out of range");
  auto* info = new TKComponentInfo();
  info->ClassId = classId;
  info->ClassType = &type;
  info->Factory = factory;
  info->Name = name;
  delete componentInfos[classId];
  componentInfos[classId] = info;
}

TKComponentInfo* ExchangeClassInfo(int classId, TKComponentInfo* info) {
  TKComponentInfo* previous = componentInfos[classId];
  componentInfos[classId] = info;
  return previous;
}

TKComponentInfo* GetInfoById(int classId) {
  if (classId < 0 || classId >= kClassCount) return nullptr;
  return componentInfos[classId];
}

TKComponentInfo* GetInfo(const TKComponent& component) {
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
    if (!component.Info) FatalError(std::string("Component class not registered: ") + typeid(component).name());
  }
  TKComponentInfo& info = *component.Info;
  if (!info.Properties) {
    info.Properties = new TKPropertyList(&component);
    component.DefineProperties(*info.Properties);
  }
  return *info.Properties;
}

TKComponent* CreateComponent(int classId, TKComponentList* ownerList) {
  TKComponentInfo* info = GetInfoById(classId);
  if (!info) return nullptr;
  TKComponent* component = info->Factory();
  component->Info = info;
  component->Create(ownerList);
  return component;
}

const char* ClassNameOf(int classId) {
  switch (classId) {
#define VOXA_CLASS_NAME_ENTRY(id, name) \
  case id:                              \
    return #name;
    VOXA_CLASS_TABLE(VOXA_CLASS_NAME_ENTRY)
#undef VOXA_CLASS_NAME_ENTRY
  }
  return nullptr;
}

}  // namespace voxa
