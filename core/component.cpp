/*
 * Implements the component tree: the pointer lists that hold it together, the property tables that
 * describe each class's fields, and the life of a component from Create to its destructor.
 * DefineProperties records where each field lies and what its default is; Create, GetProperty,
 * SetProperty and ReleaseFields then work from that table without knowing the class. Ownership
 * runs downwards, from a component through its list fields to their members. Change, GetApp and
 * the JSON paths run upwards through OwnerList and Owner, so these two links must stay in step
 * with the lists.
 */
#include "core/component.h"

#include <cstdlib>
#include <cstring>

#include "core/binary_blocks.h"
#include "core/fatal_error.h"
#include "core/managed_heap.h"
#include "core/project_reader.h"
#include "core/references.h"

namespace voxa {

// TKArrayList -----------------------------------------------------------------

TKArrayList::~TKArrayList() {
  Clear();
  std::free(Items);
}

// From empty the capacity goes 4, 8, 12, 28, 44, 60, 76, 95: small steps for the many short lists,
// then a quarter at a time.
void TKArrayList::Grow() {
  int32_t delta = Capacity > 64 ? Capacity / 4 : Capacity > 8 ? 16 : 4;
  Reserve(Capacity + delta);
}

void TKArrayList::Reserve(int32_t capacity) {
  // A list never shrinks here, and slots from Count up to Capacity hold no meaningful values.
  if (capacity <= Capacity) return;
  void** grown = static_cast<void**>(std::realloc(Items, sizeof(void*) * size_t(capacity)));
  if (!grown) FatalError("Out of memory");
  Items = grown;
  Capacity = capacity;
}

void TKArrayList::Add(void* item) {
  if (Count == Capacity) Grow();
  Items[Count++] = item;
}

void TKArrayList::Swap(int32_t a, int32_t b) {
  VOXA_ASSERT(InRange(a) && InRange(b), "list index out of range");
  std::swap(Items[a], Items[b]);
}

int32_t TKArrayList::IndexOf(const void* item) const {
  for (int32_t i = 0; i < Count; i++)
    if (Items[i] == item) return i;
  return -1;
}

// Items are stored as void*, so an owning list may hold only objects whose TObject part lies at
// the stored address.
void TKArrayList::DestroyItem(void* item) const {
  if (!ReferenceOnly && item) delete static_cast<TObject*>(item);
}

void TKArrayList::RemoveAt(int32_t index) {
  VOXA_ASSERT(InRange(index), "list index out of range");
  void* item = Items[index];
  // With Count 5 and index 1, three pointers move down. The item is destroyed last, so its
  // destructor already sees the list without it.
  std::memmove(Items + index, Items + index + 1, sizeof(void*) * size_t(Count - index - 1));
  Count--;
  DestroyItem(item);
}

// Constant time, but the order is lost: removing index 1 from a, b, c, d leaves a, d, c. A loop
// that removes while it walks must look at the same index again.
void TKArrayList::SwapRemove(int32_t index) {
  VOXA_ASSERT(InRange(index), "list index out of range");
  void* item = Items[index];
  Items[index] = Items[Count - 1];
  Count--;
  DestroyItem(item);
}

void TKArrayList::Remove(const void* item) {
  int32_t index = IndexOf(item);
  VOXA_ASSERT(index >= 0, "removing an item that is not in the list");
  RemoveAt(index);
}

void TKArrayList::SwapRemoveItem(const void* item) {
  int32_t index = IndexOf(item);
  VOXA_ASSERT(index >= 0, "removing an item that is not in the list");
  SwapRemove(index);
}

// The item is handed to the caller and is not destroyed, even when the list owns its items.
void* TKArrayList::Pop() {
  VOXA_ASSERT(Count > 0, "Pop of an empty list");
  return Items[--Count];
}

void TKArrayList::Clear() {
  if (ReferenceOnly) {
    Count = 0;
    return;
  }
  while (Count > 0) RemoveAt(Count - 1);
}

// TKComponentList -------------------------------------------------------------

TKComponentList::~TKComponentList() {
  // The members are destroyed here, so the base destructor finds the list empty and just frees the
  // array.
  Clear();
  delete Derived.load();
}

// The previous owner is not told, so a component must have left its old list before it is added to
// another. Adding does not mark the list changed; Create passes that on itself.
void TKComponentList::AddComponent(TKComponent* component) {
  Add(component);
  component->OwnerList = this;
}

void TKComponentList::RemoveComponent(TKComponent* component) {
  int32_t index = IndexOf(component);
  // A component that is not in the list is ignored, whereas Remove treats that as a bug.
  if (index < 0) return;
  component->OwnerList = nullptr;
  RemoveAt(index);
}

void TKComponentList::Clear() {
  while (Count > 0) {
    TKComponent* last = At(Count - 1);
    // With OwnerList cleared, the component's destructor does not try to take itself out of the
    // list that is just dropping it.
    last->OwnerList = nullptr;
    Count--;
    delete last;
  }
}

void TKComponentList::UpdateComponents() {
  for (int32_t i = 0; i < Count; i++) At(i)->Update();
}

// Climbs from the list to its owner, from there to the owner's list, and so on until a link is
// null.
void TKComponentList::Change() {
  IsChanged = true;
  if (Owner) Owner->Change();
}

// TKPropertyList --------------------------------------------------------------

TKProperty& TKPropertyList::AddProperty(const char* name, void* fieldAddress, PropType type) {
  auto* property = new TKProperty();
  property->Name = name;
  // The distance from the start of the component being described, so one table serves every
  // instance of the class.
  property->Offset = reinterpret_cast<uint8_t*>(fieldAddress) - reinterpret_cast<uint8_t*>(DefiningComponent);
  property->Type = type;
  // Ids follow the order of the calls, base class first. Inserting a property in the middle shifts
  // the ids of all that follow it.
  property->PropId = NextPropId++;
  Add(property);
  return *property;
}

TKProperty& TKPropertyList::AddExternal(const char* name, void* address, PropType type) {
  TKProperty& property = AddProperty(name, address, type);
  // Marks the field as lying outside the component, so ReleaseFields does not let go of a Binary
  // value in it.
  property.ExternalAddress = static_cast<uint8_t*>(address);
  return property;
}

TKProperty* TKPropertyList::GetById(int32_t propId) const {
  for (TKProperty* property : *this)
    if (property->PropId == propId) return property;
  return nullptr;
}

TKProperty* TKPropertyList::GetByName(const char* name) const {
  for (TKProperty* property : *this)
    if (std::strcmp(property->Name, name) == 0) return property;
  return nullptr;
}

TKProperty& TKPropertyList::AddFloat(const char* name, float& field, float defaultValue) {
  TKProperty& property = AddProperty(name, &field, PropType::Float);
  // Create writes this default into new components and IsDefaultValue compares against it. The
  // member set must be the one that the property's type uses.
  property.DefaultValue.Float = defaultValue;
  return property;
}

TKProperty& TKPropertyList::AddScalar(const char* name, float& field, float defaultValue) {
  TKProperty& property = AddProperty(name, &field, PropType::Scalar);
  property.DefaultValue.Float = defaultValue;
  return property;
}

TKProperty& TKPropertyList::AddRect(const char* name, Rect& field, Rect defaultValue) {
  TKProperty& property = AddProperty(name, &field, PropType::Rect);
  property.DefaultValue.Rectangle = defaultValue;
  return property;
}

TKProperty& TKPropertyList::AddColor(const char* name, Color& field, Color defaultValue) {
  TKProperty& property = AddProperty(name, &field, PropType::Color);
  property.DefaultValue.Col = defaultValue;
  return property;
}

TKProperty& TKPropertyList::AddString(const char* name, const char*& field) {
  // No default is recorded: Create points the field at EmptyString, so it is not left null.
  return AddProperty(name, &field, PropType::String);
}

TKProperty& TKPropertyList::AddInteger(const char* name, int32_t& field, int32_t defaultValue) {
  TKProperty& property = AddProperty(name, &field, PropType::Integer);
  property.DefaultValue.Integer = defaultValue;
  return property;
}

TKProperty& TKPropertyList::AddVector3(const char* name, Vector3& field, Vector3 defaultValue) {
  TKProperty& property = AddProperty(name, &field, PropType::Vector3);
  property.DefaultValue.Vec3 = defaultValue;
  return property;
}

TKProperty& TKPropertyList::AddComponentList(const char* name, TKComponentList*& field) {
  return AddProperty(name, &field, PropType::ComponentList);
}

TKProperty& TKPropertyList::AddByte(const char* name, uint8_t& field, uint8_t defaultValue) {
  TKProperty& property = AddProperty(name, &field, PropType::Byte);
  property.DefaultValue.Byte = defaultValue;
  return property;
}

TKProperty& TKPropertyList::AddBoolean(const char* name, uint8_t& field, uint8_t defaultValue) {
  TKProperty& property = AddProperty(name, &field, PropType::Boolean);
  property.DefaultValue.Byte = defaultValue;
  return property;
}

TKProperty& TKPropertyList::AddExpression(const char* name, TKComponentList*& field) {
  // The field is a component list like any other, but its type keeps it apart: ResetGpuResources,
  // for one, does not enter it.
  return AddProperty(name, &field, PropType::Expression);
}

TKProperty& TKPropertyList::AddBinary(const char* name, TBinary& field) {
  return AddProperty(name, &field, PropType::Binary);
}

TKProperty& TKPropertyList::AddPointer(const char* name, void*& field) {
  return AddProperty(name, &field, PropType::Pointer);
}

// Property access -------------------------------------------------------------

PropertyValue GetProperty(TKComponent& component, const TKProperty& property) {
  if (!IsValidPropType(property.Type)) FatalError("GetProperty no handler");
  PropertyValue value;
  // For a list property the value is the pointer to the component's own list, not a copy of its
  // members.
  std::memcpy(value.Bytes, FieldAddress(component, property), size_t(PropertyCopyWidth(property.Type)));
  return value;
}

void SetProperty(TKComponent& component, const TKProperty& property, const PropertyValue& value) {
  if (!IsValidPropType(property.Type)) FatalError("SetProperty no handler");
  uint8_t* field = FieldAddress(component, property);
  // Retained before the old value is let go: the two may be the same block.
  if (property.Type == PropType::Binary) {
    // When a block held once is set to itself, its count goes 1, 2, 1; in the other order it would
    // reach 0 and be freed first.
    RetainBinaryBlock(value.Binary.Data);
    ReleaseBinaryBlock(reinterpret_cast<TBinary*>(field)->Data);
  }
  // List fields are skipped, as the component owns the list made in Create. The component is still
  // marked changed, as it is when the new value equals the old one.
  if (!IsListType(property.Type)) std::memcpy(field, value.Bytes, size_t(PropertyCopyWidth(property.Type)));
  component.Change();
}

bool IsDefaultValue(const TKProperty& property, const PropertyValue& value) {
  // An unknown type counts as not default here, while GetProperty and SetProperty treat it as
  // fatal.
  if (!IsValidPropType(property.Type)) return false;
  return PropTypeRow(property.Type).EqualsDefault(value, property.DefaultValue);
}

// TKComponent -----------------------------------------------------------------

void TKComponent::DefineProperties(TKPropertyList& list) {
  list.AddInteger("ObjId", ObjId)
      .MarkNoClone()
      .Describe("the id references to this component use in project data; 0 when nothing refers to it");
}

void TKComponent::Create(TKComponentList* ownerList) {
  const TKPropertyList& properties = GetProperties(*this);
  for (TKProperty* property : properties) {
    uint8_t* field = FieldAddress(*this, *property);
    PropType type = property->Type;
    // The address of the field is registered, not its value, so the component must stay where it
    // is until ReleaseFields removes the same address under the same condition.
    if ((type == PropType::String || type == PropType::Pointer) && property->ManagedRoot) AddManagedRoot(field);
    if (type == PropType::String) *reinterpret_cast<const char**>(field) = EmptyString;
    if (IsListType(type)) *reinterpret_cast<TKComponentList**>(field) = new TKComponentList(this);
    // A default that is non-zero anywhere is applied; all-zero defaults are what
    // the fields already hold.
    static const PropertyValue zero;
    if (std::memcmp(property->DefaultValue.Bytes, zero.Bytes, sizeof zero.Bytes) != 0)
      SetProperty(*this, *property, property->DefaultValue);
  }
  if (Info->HoldsReferences) ListReferenceHolder(*this);
  // The component joins the list last, with its fields set up. Defaults applied above marked it
  // changed while it had no owner to tell, so the owner is told now.
  if (ownerList) {
    ownerList->AddComponent(this);
    if (IsChanged) ownerList->Change();
  }
}

TKComponent::~TKComponent() {
  if (HolderSlot >= 0) UnlistReferenceHolder(*this);
  if (OwnerList) {
    TKComponentList* list = OwnerList;
    // Cleared first, so that RemoveComponent works on a component that no longer claims an owner.
    // When the list itself is deleting the component, the link is already null and this part is
    // skipped.
    OwnerList = nullptr;
    list->RemoveComponent(this);
  }
  if (Info && Info->Properties) ReleaseFields();
  if (KeepsProjectMemory) ReleaseKeptProjectMemory(*this);
}

// Undoes field by field what Create set up. Deleting a list destroys its members, whose
// destructors do the same, so a whole subtree goes this way.
void TKComponent::ReleaseFields() {
  for (TKProperty* property : *Info->Properties) {
    uint8_t* field = FieldAddress(*this, *property);
    PropType type = property->Type;
    if ((type == PropType::String || type == PropType::Pointer) && property->ManagedRoot) RemoveManagedRoot(field);
    // A record outside the component outlives it and keeps what it holds.
    if (type == PropType::Binary && !property->ExternalAddress) {
      auto& binary = *reinterpret_cast<TBinary*>(field);
      ReleaseBinaryBlock(binary.Data);
      binary = {};
    }
    if (IsListType(type)) {
      auto*& list = *reinterpret_cast<TKComponentList**>(field);
      delete list;
      list = nullptr;
    }
  }
}

void TKComponent::ForgetDestroyed(const DestroyedComponents& gone) {
  auto* base = reinterpret_cast<uint8_t*>(this);
  bool forgot = false;
  // Forget stands on the left of || so that it runs for every reference: once forgot is true, the
  // other order would skip the rest and leave them pointing at destroyed components.
  for (ptrdiff_t offset : Info->ReferenceOffsets)
    forgot = gone.Forget(*reinterpret_cast<TKComponent**>(base + offset)) || forgot;
  // An instruction's decoded form may hold what the field held: its list is decoded again.
  if (forgot && OwnerList) OwnerList->DecodingStale.store(true, std::memory_order_release);
}

// Out of line, as its partner is: the compiler then pairs the two instead of
// taking the global allocation for one that the class's delete does not match.
void* TKComponent::operator new(std::size_t size) { return ::operator new(size); }
void TKComponent::operator delete(void* memory, std::size_t size) { BuryComponent(memory, size); }

void TKComponent::ResetGpuResources() {
  for (TKProperty* property : Properties()) {
    if (property->Type != PropType::ComponentList) continue;
    for (TKComponent* child : *GetProperty(*this, *property).List) child->ResetGpuResources();
  }
}

// Does not stop at a component already marked. After a refresh a producer may still be marked
// while its content has been cleared, and the next change must reach that content again.
void TKComponent::Change() {
  IsChanged = true;
  if (OwnerList) OwnerList->Change();
}

TKComponent* TKComponent::GetApp() {
  // The result is kept in each component on the way up, so later calls return at once. A null
  // result is searched for again, since the component may be put under an application later.
  if (App) return App;
  constexpr int application = int(ClassId::TKApplication);
  if (Info && Info->ClassId == application && GetInfoById(application) == Info)
    App = this;
  else if (OwnerList && OwnerList->Owner)
    App = OwnerList->Owner->GetApp();
  return App;
}

namespace {

// The name of the owner's property that holds the list.
const char* ListPropertyName(const TKComponentList& list) {
  for (const TKProperty* property : list.Owner->Properties())
    if (IsListType(property->Type) && GetProperty(*list.Owner, *property).List == &list) return property->Name;
  return "?";
}

}  // namespace

// The path is built from the component upwards, each step put in front. For the second child of a
// group that is first in a root's OnUpdate, it grows from ".Children[1]" to
// ".OnUpdate[0].Children[1]" and ends as "$.OnUpdate[0].Children[1]".
std::string ComponentJsonPath(const TKComponent& component) {
  std::string path;
  const TKComponent* current = &component;
  // A chain of copies is short; the bound only keeps a damaged one from looping.
  for (int copies = 0; copies <= 64;) {
    const TKComponentList* list = current->OwnerList;
    if (list && list->Owner) {
      path = "." + std::string(ListPropertyName(*list)) + "[" + std::to_string(list->IndexOf(current)) + "]" + path;
      current = list->Owner;
      continue;
    }
    // A copy without an owner has no place of its own, so the climb goes on from its original and
    // the steps gathered so far are kept. Only these jumps count towards the bound, not the steps
    // to an owner.
    const TKComponent* original = current->CopiedFrom();
    if (!original || original == current) break;
    current = original;
    copies++;
  }
  return "$" + path;
}

std::string ListJsonPath(const TKComponentList& list) {
  if (!list.Owner) return "$";
  return ComponentJsonPath(*list.Owner) + "." + ListPropertyName(list);
}

}  // namespace voxa
