// Component model: typed property lists, component lists, the class registry,
// cloning and change propagation. Everything in a project is a component whose
// persistent state is described by its class's property list; that list drives
// construction defaults, loading, saving, cloning and script access by PropId.
//
// Depends on: core/property_types.h. Threading: main thread only (see
// managed_heap.h for the parts that scripts on other threads may call).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "core/assert.h"
#include "core/class_ids.h"
#include "core/code_lists.h"
#include "core/property_types.h"

namespace voxa {

class DestroyedComponents;
class TKComponent;
class TKComponentList;
struct TKComponentInfo;

class TObject {
 public:
  virtual ~TObject() = default;
};

struct TKProperty;
// Called by script assignment instead of writing the field, where a change must
// take effect at once (window caption, screen mode).
using PropertySetter = void (*)(TKComponent& component, int32_t propId, const PropertyValue& value);

struct TKProperty : TObject {
  PropertyValue DefaultValue;
  bool Transient = false;
  bool NoClone = false;
  bool ManagedRoot = false;
  // Field address minus the defining instance's address: pointer-wide, because a
  // property may live on storage outside the component (global settings).
  ptrdiff_t Offset = 0;
  PropType Type = PropType::Float;
  int32_t PropId = 0;
  PropertySetter Setter = nullptr;
  const char* Name = "";
  // For a reference to a particular class: that class, and whether a component
  // may be its target.
  const std::type_info* TargetType = nullptr;
  bool (*AcceptsTarget)(const TKComponent& target) = nullptr;
  // Set for a property declared on storage outside the component (a class with one
  // global settings record): every instance reaches that one record.
  uint8_t* ExternalAddress = nullptr;
  // One line on what the value means, for `voxa classes`, the schema and editors.
  const char* Description = "";
  // For a Byte that holds a code: the names of codes 0, 1, 2 ... (core/code_lists.h).
  std::span<const char* const> CodeNames;

  TKProperty& MarkTransient() {
    Transient = true;
    return *this;
  }
  TKProperty& MarkNoClone() {
    NoClone = true;
    return *this;
  }
  TKProperty& MarkManagedRoot() {
    ManagedRoot = true;
    return *this;
  }
  TKProperty& WithSetter(PropertySetter setter) {
    Setter = setter;
    return *this;
  }
  TKProperty& Describe(const char* description) {
    Description = description;
    return *this;
  }
  TKProperty& WithCodes(std::span<const char* const> names) {
    CodeNames = names;
    return *this;
  }
};

// Growable pointer array. An owning list destroys the TObjects it removes.
class TKArrayList : public TObject {
 public:
  explicit TKArrayList(bool referenceOnly = false) : ReferenceOnly(referenceOnly) {}
  ~TKArrayList() override;
  TKArrayList(const TKArrayList&) = delete;
  TKArrayList& operator=(const TKArrayList&) = delete;

  void Add(void* item);
  void* Get(int32_t index) const {
    VOXA_ASSERT(InRange(index), "list index out of range");
    return Items[index];
  }
  void Set(int32_t index, void* item) {
    VOXA_ASSERT(InRange(index), "list index out of range");
    Items[index] = item;
  }
  void** GetPtrTo(int32_t index) {
    VOXA_ASSERT(InRange(index), "list index out of range");
    return &Items[index];
  }
  void* Last() const {
    VOXA_ASSERT(Count > 0, "Last of an empty list");
    return Items[Count - 1];
  }
  void Swap(int32_t a, int32_t b);
  int32_t IndexOf(const void* item) const;
  void RemoveAt(int32_t index);
  void SwapRemove(int32_t index);
  // The item must be in the list.
  void Remove(const void* item);
  void SwapRemoveItem(const void* item);
  void* Pop();
  void Clear();
  void Reserve(int32_t capacity);

  void** Items = nullptr;
  int32_t Capacity = 0;
  int32_t Count = 0;
  bool ReferenceOnly = false;

 private:
  bool InRange(int32_t index) const { return index >= 0 && index < Count; }
  void Grow();
  void DestroyItem(void* item) const;
};

// The list of a ComponentList or Expression property. It refers to its members
// but destroys them itself on Clear and destruction.
class TKComponentList : public TKArrayList {
 public:
  explicit TKComponentList(TKComponent* owner = nullptr) : TKArrayList(true), Owner(owner) {}
  ~TKComponentList() override;

  TKComponent* At(int32_t index) const { return static_cast<TKComponent*>(Items[index]); }
  TKComponent** begin() const { return reinterpret_cast<TKComponent**>(Items); }
  TKComponent** end() const { return reinterpret_cast<TKComponent**>(Items) + Count; }

  void AddComponent(TKComponent* component);
  void RemoveComponent(TKComponent* component);
  void Clear();
  void ExecuteCommands();
  void UpdateComponents();
  void Change();

  TKComponent* Owner = nullptr;
  bool IsChanged = false;

  // Data another subsystem derives from the list and keeps with it (the decoded
  // form of a code list); destroyed with the list.
  struct DerivedData {
    virtual ~DerivedData() = default;
  };
  std::atomic<DerivedData*> Derived{nullptr};
  // A member forgot a destroyed component that Derived may still point to.
  std::atomic<bool> DecodingStale{false};
};

class TKPropertyList : public TKArrayList {
 public:
  explicit TKPropertyList(TKComponent* definingComponent) : DefiningComponent(definingComponent) {}

  TKProperty* At(int32_t index) const { return static_cast<TKProperty*>(Items[index]); }
  TKProperty** begin() const { return reinterpret_cast<TKProperty**>(Items); }
  TKProperty** end() const { return reinterpret_cast<TKProperty**>(Items) + Count; }

  TKProperty& AddProperty(const char* name, void* fieldAddress, PropType type);
  TKProperty* GetLast() const { return At(Count - 1); }
  TKProperty* GetById(int32_t propId) const;
  TKProperty* GetByName(const char* name) const;

  // Typed forms of AddProperty; the default is applied at construction.
  TKProperty& AddFloat(const char* name, float& field, float defaultValue = 0);
  TKProperty& AddScalar(const char* name, float& field, float defaultValue = 0);
  TKProperty& AddRect(const char* name, Rect& field, Rect defaultValue = {});
  TKProperty& AddColor(const char* name, Color& field, Color defaultValue = {});
  TKProperty& AddString(const char* name, const char*& field);
  template <class T>
  TKProperty& AddComponentRef(const char* name, T*& field) {
    static_assert(std::is_base_of_v<TKComponent, T> || std::is_same_v<T, TKComponent>);
    TKProperty& property = AddProperty(name, &field, PropType::ComponentRef);
    if constexpr (!std::is_same_v<T, TKComponent>) {
      property.TargetType = &typeid(T);
      property.AcceptsTarget = [](const TKComponent& target) { return dynamic_cast<const T*>(&target) != nullptr; };
    }
    return property;
  }
  TKProperty& AddInteger(const char* name, int32_t& field, int32_t defaultValue = 0);
  TKProperty& AddVector3(const char* name, Vector3& field, Vector3 defaultValue = {});
  TKProperty& AddComponentList(const char* name, TKComponentList*& field);
  TKProperty& AddByte(const char* name, uint8_t& field, uint8_t defaultValue = 0);
  // Booleans are bytes: 0 is false, anything else true (defaults may be 255).
  TKProperty& AddBoolean(const char* name, uint8_t& field, uint8_t defaultValue = 0);
  TKProperty& AddExpression(const char* name, TKComponentList*& field);
  TKProperty& AddBinary(const char* name, TBinary& field);
  TKProperty& AddPointer(const char* name, void*& field);
  // A property on storage outside the component, such as a global settings record.
  TKProperty& AddExternal(const char* name, void* address, PropType type);

  int32_t NextPropId = 0;
  TKComponent* DefiningComponent = nullptr;
};

using ComponentFactory = TKComponent* (*)();

struct TKComponentInfo : TObject {
  ~TKComponentInfo() override;
  TKPropertyList* Properties = nullptr;
  uint8_t ClassId = 0;
  const std::type_info* ClassType = nullptr;
  // sizeof the class: where its fields may lie.
  size_t InstanceSize = 0;
  ComponentFactory Factory = nullptr;
  const char* Name = "";
  // Where the class's ComponentRef fields lie; with run-time references of its own,
  // every instance is a reference holder (core/references.h).
  std::vector<ptrdiff_t> ReferenceOffsets;
  bool HoldsReferences = false;
};

class TKComponent : public TObject {
 public:
  TKComponent() = default;
  ~TKComponent() override;
  TKComponent(const TKComponent&) = delete;
  TKComponent& operator=(const TKComponent&) = delete;

  // Every override calls the inherited one first, so inherited properties come first.
  virtual void DefineProperties(TKPropertyList& list);
  // Runs once the reader or the cloner has set the properties; references may
  // still hold raw object ids at this point and must not be followed.
  virtual void AfterLoad() {}
  // The virtual constructor: base construction, then the class's own sub-objects.
  virtual void Create(TKComponentList* ownerList);
  virtual void Update() {}
  virtual void ResetGpuResources();
  // Sets to null whatever this component holds of the destroyed components: its
  // ComponentRef fields, and in overrides its run-time references. Called by sweeps
  // on components listed as reference holders.
  virtual void ForgetDestroyed(const DestroyedComponents& gone);
  // Classes with references outside their ComponentRef properties say so, so that
  // every instance is listed as a holder.
  virtual bool HoldsRunTimeReferences() const { return false; }
  // A copy made at run time outside the tree (a spawned model) names the component
  // it was copied from, so that messages can say where its lists were written.
  virtual const TKComponent* CopiedFrom() const { return nullptr; }

  // The memory waits for the next sweep of references (core/references.h), which
  // hands it back to the global allocator.
  static void* operator new(std::size_t size);
  static void operator delete(void* memory, std::size_t size);

  void Change();
  // The root of the tree this component belongs to: the application.
  TKComponent* GetApp();
  // Valid once Create has run.
  const TKPropertyList& Properties() const { return *Info->Properties; }
  voxa::ClassId GetClassId() const { return voxa::ClassId(Info->ClassId); }

  int32_t ObjId = 0;
  bool IsChanged = false;
  // The root of a tree read in place: the data it was read from goes with it.
  bool KeepsProjectMemory = false;
  TKComponentList* OwnerList = nullptr;
  TKComponent* App = nullptr;
  // Where this component stands in the list of reference holders, or -1.
  int32_t HolderSlot = -1;

 private:
  friend TKComponent* CreateComponent(int classId, TKComponentList* ownerList);
  friend const TKPropertyList& GetProperties(TKComponent& component);
  // Lets go of what the fields hold: managed roots, binary blocks, the lists and
  // everything in them.
  void ReleaseFields();
  TKComponentInfo* Info = nullptr;
};

// Registry ---------------------------------------------------------------

void RegisterClass(uint8_t classId, const char* name, const std::type_info& type, size_t instanceSize,
                   ComponentFactory factory);

// Registers T in the slot of the class table that carries its name.
template <class T>
void RegisterClass() {
  RegisterClass(uint8_t(T::kClassId), ClassNameOf(int(T::kClassId)), typeid(T), sizeof(T),
                [] { return static_cast<TKComponent*>(new T()); });
}

// Puts another entry into a slot and returns the previous one without destroying
// it; lets tests run classes of their own in a slot for a while.
TKComponentInfo* ExchangeClassInfo(int classId, TKComponentInfo* info);
TKComponentInfo* GetInfoById(int classId);
TKComponentInfo* GetInfo(const TKComponent& component);
TKComponentInfo* GetInfoByName(const char* name);
// Builds the class's list on first request, on this instance.
const TKPropertyList& GetProperties(TKComponent& component);
// Where a component sits in its tree, in the form messages use: "$.Content[2].Producers[0]".
std::string ComponentJsonPath(const TKComponent& component);
// The same for a list: its owner's path and the property that holds it ("$.OnUpdate[0].Expression").
std::string ListJsonPath(const TKComponentList& list);
// Constructs a registered class by id (null for an empty slot).
TKComponent* CreateComponent(int classId, TKComponentList* ownerList);
inline TKComponent* CreateComponent(ClassId classId, TKComponentList* ownerList) {
  return CreateComponent(int(classId), ownerList);
}
// Typed creation of a registered class.
template <class T>
T* Create(TKComponentList* ownerList = nullptr) {
  return static_cast<T*>(CreateComponent(T::kClassId, ownerList));
}

// Property access --------------------------------------------------------

int PropertyCopyWidth(PropType type);
inline uint8_t* FieldAddress(TKComponent& component, const TKProperty& property) {
  if (property.ExternalAddress) return property.ExternalAddress;
  return reinterpret_cast<uint8_t*>(&component) + property.Offset;
}
PropertyValue GetProperty(TKComponent& component, const TKProperty& property);
void SetProperty(TKComponent& component, const TKProperty& property, const PropertyValue& value);
bool IsDefaultValue(const TKProperty& property, const PropertyValue& value);

// Deep copy of a tree. With a destination, values that equal their defaults are
// left as the destination has them and list children are appended.
TKComponent* Clone(TKComponent& source, TKComponent* destination = nullptr);

}  // namespace voxa
