/*
 * Keeps the live models of an application in one list per category, advances them and carries out
 * the commands that spawn them, remove them and change their state. Spawning copies a template
 * through its chain of prototypes, or takes the template itself, appends it to its category list
 * and runs OnSpawn. Removal has two steps: Remove marks and queues the model, and FlushRemoved
 * later drops marked models from the lists and deletes the clones among them. The delay lets a
 * command remove a model, even the one running it, while a list is being walked. Commands find
 * their model through the shared CurrentModel and their lists through ModelSetOf.
 */
#include "scene/models.h"

#include <algorithm>

#include "core/typed_reference.h"
#include "math/random_noise.h"
#include "math/vector_math.h"
#include "vm/model_access.h"
#include "vm/vm.h"

namespace voxa {

void TModel::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentList("Definitions", Definitions)
      .Describe("components owned by each instance (variables, arrays, sounds ...)");
  list.AddComponentList("States", States).Describe("the model's TModelState components");
  list.AddComponentList("OnSpawn", OnSpawn).Describe("commands run once when the model is spawned");
  list.AddComponentList("OnUpdate", OnUpdate).Describe("commands run every frame");
  list.AddComponentList("OnCollision", OnCollision).Describe("commands run when a collision of the model is found");
  list.AddComponentList("OnRender", OnRender).Describe("render commands drawing the model");
  list.AddComponentList("OnRemove", OnRemove).Describe("commands run when the model is removed");
  list.AddComponentRef("Prototype", Prototype).Describe("template this model extends when it is cloned");
  list.AddVector3("Position", Position).Describe("position in world units");
  list.AddVector3("Rotation", Rotation).Describe("rotation in turns (1 = 360 degrees) about x, y, z");
  list.AddVector3("Velocity", Velocity).Describe("units per second");
  list.AddVector3("Scale", Scale, {1, 1, 1}).Describe("scale");
  list.AddVector3("RotationVelocity", RotationVelocity).Describe("turns per second");
  list.AddByte("Category", Category).Describe("the category (0..255) collisions are defined between");
  list.AddRect("CollisionBounds", CollisionBounds).Describe("size of the collision shape (by CollisionStyle)");
  list.AddVector3("CollisionOffset", CollisionOffset).Describe("offset of the collision shape's centre from Position");
  list.AddByte("CollisionStyle", CollisionStyle)
      .WithCodes(CodeNames(CollisionStyleCode{}))
      .Describe("collision shape; only some pairs of styles meet: 2D and 3D shapes never do");
  list.AddByte("RenderOrder", RenderOrder)
      .WithCodes(CodeNames(ModelRenderOrderCode{}))
      .Describe("drawn in order, or after the others sorted by depth");
  list.AddInteger("ModelNumber", ModelNumber)
      .MarkTransient()
      .Describe("creation number; a clone carries its template's");
  list.AddComponentRef("CollidedWith", CollidedWith)
      .MarkTransient()
      .MarkNoClone()
      .Describe("the other model of the collision being reported");
  // Kept out of cloning so that a copy holds the number its own Create drew, not its template's.
  list.AddFloat("RandomValue", RandomValue)
      .MarkTransient()
      .MarkNoClone()
      .Describe("a random number in [0, 1) drawn when the model is created");
}

void TModelState::DefineProperties(TKPropertyList& list) {
  TStateBase::DefineProperties(list);
  list.AddComponentList("OnCollision", OnCollision)
      .Describe("commands run after the model's OnCollision while this state is current");
}

void TSpawnModel::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Model", Model).Describe("the TModel to spawn");
  list.AddVector3("Position", Position).Describe("spawn position");
  list.AddVector3("Rotation", Rotation).Describe("spawn rotation in turns");
  // Execute takes {1, 1, 1} as "keep the model's own scale".
  list.AddVector3("Scale", Scale, {1, 1, 1}).Describe("spawn scale");
  list.AddByte("SpawnStyle", SpawnStyle)
      .WithCodes(CodeNames(SpawnStyleCode{}))
      .Describe("spawn a clone, or the model itself");
  list.AddBoolean("PositionIsRelative", PositionIsRelative).Describe("Position is relative to the current model");
  list.AddBoolean("SpawnerIsParent", SpawnerIsParent).Describe("the spawned model is a child of the current model");
}

void TRemoveModel::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Model", Model).Describe("the model to remove; null is the current model");
}

void TRemoveAllModels::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("Model", Model).Describe("remove the instances of this model; null removes all models");
}

void TSetModelState::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  // Null is a valid value: the model then leaves its state without entering another.
  list.AddComponentRef("State", State).Describe("the TModelState to make current for the current model");
}

namespace {

int32_t modelCreations = 0;
// Not owned: each set adds itself when constructed and takes itself out when destroyed. The order
// matters, since the last entry is the fallback of ModelSetOf.
std::vector<TModels*> modelSets;

bool IsApplication(TKComponent* component) { return component && component->GetClassId() == ClassId::TKApplication; }

// Looked up once: every application shares one property list.
template <class T>
T ReadAppField(TKComponent& component, const char* name, const TKProperty*& cached) {
  TKComponent* application = component.GetApp();
  // Outside an application's tree the field reads as a zero value, so a model advanced there with
  // AppDeltaTime stays where it is.
  if (!IsApplication(application)) return T{};
  if (!cached) cached = application->Properties().GetByName(name);
  if (!cached) return T{};
  // T has to be the type the application stores under this name; nothing here checks it.
  return *reinterpret_cast<const T*>(FieldAddress(*application, *cached));
}

// Rates are per second: a rotation rate of 0.25 turns with a dt of 0.5 adds 0.125 turns.
void MoveBy(Vector3& value, const Vector3& rate, float dt) {
  value.x += rate.x * dt;
  value.y += rate.y * dt;
  value.z += rate.z * dt;
}

// OnSpawn has already run when the copy is returned, so the copy may be inactive by then if that
// list removed it.
TKComponent* SpawnCopy(TKComponent& component) {
  auto* model = dynamic_cast<TModel*>(&component);
  TModels* models = ModelSetOf(&component);
  if (!model || !models) return nullptr;
  TModel* copy = CloneModel(*model);
  models->Spawn(*copy);
  return copy;
}

TKArrayList* CategoryListOf(TKComponent* context, int32_t category) {
  TModels* models = ModelSetOf(context);
  return models ? &models->CategoryList(category) : nullptr;
}

bool IsActiveModel(const TKComponent& component) {
  auto* model = dynamic_cast<const TModel*>(&component);
  return model && model->Active;
}

}  // namespace

float AppTime(TKComponent& component) {
  // Each reader needs a static of its own, because the cache holds the property of a single name.
  static const TKProperty* property = nullptr;
  return ReadAppField<float>(component, "Time", property);
}

float AppDeltaTime(TKComponent& component) {
  static const TKProperty* property = nullptr;
  return ReadAppField<float>(component, "DeltaTime", property);
}

Vector3 AppMousePosition(TKComponent& component) {
  static const TKProperty* property = nullptr;
  return ReadAppField<Vector3>(component, "MousePosition", property);
}

TModel* CurrentModelObject() { return dynamic_cast<TModel*>(CurrentModel); }

// Calls nest: when an OnUpdate command spawns a model, that model is current during its OnSpawn,
// and the spawner is current again for the rest of its own list.
void RunWithModel(TModel* model, TKComponentList* list) {
  TKComponent* previous = CurrentModel;
  CurrentModel = model;
  list->ExecuteCommands();
  CurrentModel = previous;
}

// Unlinks the model from both sides of the parent relation, so that neither its children nor its
// parent keep a pointer to it. Children are not deleted here.
TModel::~TModel() {
  // Tells the model sets that one of their lists may hold a dead pointer; TModels::ForgetDestroyed
  // compares this count with the one it saw last.
  if (Listed) TModels::ListedDestructions.fetch_add(1, std::memory_order_relaxed);
  // Children is null when Create has not run.
  for (int32_t i = 0; Children && i < Children->Count; i++) {
    auto* child = static_cast<TModel*>(Children->Get(i));
    // A child may have been given another parent since it was added here, and that link must stay.
    if (child->Parent == this) child->Parent = nullptr;
  }
  delete Children;
  Children = nullptr;
  if (Parent) {
    const int32_t index = Parent->Children->IndexOf(this);
    if (index >= 0) Parent->Children->RemoveAt(index);
  }
}

// These links are not declared in DefineProperties, so they are cleared here by hand.
void TModel::ForgetDestroyed(const DestroyedComponents& gone) {
  TKComponent::ForgetDestroyed(gone);
  gone.Forget(CurrentState);
  gone.Forget(Parent);
  gone.Forget(Original);
  if (Children->Count > 0) gone.ForgetIn(*Children);
}

void TModel::Create(TKComponentList* ownerList) {
  TKComponent::Create(ownerList);
  Children = new TKArrayList(true);
  RandomValue = RandomFloat();
  // Counts on for copies too; CloneModel then has the copy carry its template's number, so the
  // numbers in use can have gaps.
  ModelNumber = modelCreations++;
}

void TModel::Update() {
  if (Active) Advance(AppDeltaTime(*this));
}

// Motion comes first, so OnUpdate sees the new position, and a velocity it sets moves the model on
// the next call. LastPosition keeps the place before the motion.
void TModel::Advance(float dt) {
  LastPosition = Position;
  if (!IsZero(Velocity)) MoveBy(Position, Velocity, dt);
  if (!IsZero(RotationVelocity)) MoveBy(Rotation, RotationVelocity, dt);
  RunWithModel(this, OnUpdate);
  OnRender->UpdateComponents();
  // Read after OnUpdate, so a state set by that list is updated in the same frame. It runs with
  // the CurrentModel of the caller, which UpdateCategory has set to this model.
  if (CurrentState) CurrentState->Update();
}

namespace {

// A copy of the model with its chain of prototypes, each copied first.
TModel* CopyWithPrototypes(TModel& model) {
  TModel* prototype = Referenced(model.Prototype);
  if (!prototype) return static_cast<TModel*>(Clone(model));
  // Cleared for the duration, so a prototype that leads back here ends the chain.
  model.Prototype = nullptr;
  // The deepest prototype creates the object, and each model on the way back is cloned onto it.
  // With A extending B and B extending C, the order is C, B, A.
  TModel* copy = CopyWithPrototypes(*prototype);
  Clone(model, copy);
  // Set at each level, so the outermost model's number is the one that remains.
  copy->ModelNumber = model.ModelNumber;
  model.Prototype = prototype;
  return copy;
}

}  // namespace

TModel* CloneModel(TModel& model) {
  TModel* copy = CopyWithPrototypes(model);
  // Points at the template that was asked for, not at one of its prototypes.
  copy->Original = &model;
  return copy;
}

TModels::TModels(TKComponent* application, const bool* terminating)
    : Application(application), Terminating(terminating) {
  modelSets.push_back(this);
  // The hooks are shared by all sets. They hold no set themselves but look it up from the
  // component passed in, so setting them again for another application changes nothing.
  ModelHooks = {.spawnCopy = SpawnCopy, .categoryList = CategoryListOf, .isActive = IsActiveModel};
  AddReferenceHolder(this);
}

// The set stays registered until its models are gone: OnRemove lists may still look it up, and
// destroyed models must still be swept from its lists.
TModels::~TModels() {
  RemoveAll();
  FlushRemoved();
  RemoveReferenceHolder(this);
  std::erase(modelSets, this);
}

void TModels::ForgetDestroyed(const DestroyedComponents& gone) {
  // The count covers all sets, so a destruction elsewhere can cause a sweep that finds nothing.
  // Comparing for inequality also works once the counter has wrapped.
  const uint32_t destructions = ListedDestructions.load(std::memory_order_relaxed);
  if (destructions != ListedDestructionsSeen) {
    ListedDestructionsSeen = destructions;
    for (auto& list : Categories) gone.ForgetIn(*list);
  }
  // Checked on each call, since FlushRemoved writes to every queued model and must not meet a
  // destroyed one.
  if (!RemoveList.empty()) std::erase_if(RemoveList, [&](const Removed& entry) { return gone.Contains(entry.model); });
}

// A linear search, meant for a handful of applications. A null component is accepted and normally
// ends at the fallback.
TModels* ModelSetOf(TKComponent* component) {
  TKComponent* application = component ? component->GetApp() : nullptr;
  for (TModels* models : modelSets)
    if (models->Application == application) return models;
  return modelSets.empty() ? nullptr : modelSets.back();
}

// The category must not be negative. Asking for 3 when only list 0 exists creates 1, 2 and 3.
// Lists are held by pointer, so a reference to one stays valid when a spawn adds further
// categories.
TKArrayList& TModels::CategoryList(int32_t category) {
  while (int32_t(Categories.size()) <= category) Categories.push_back(std::make_unique<TKArrayList>(true));
  return *Categories[size_t(category)];
}

void TModels::Add(TModel& model) {
  CategoryList(model.Category).Add(&model);
  model.Listed = true;
}

// The model is active and listed before OnSpawn runs, so that list can already find it or remove
// it.
void TModels::Spawn(TModel& model) {
  model.Active = true;
  model.App = Application;
  Add(model);
  RunWithModel(&model, model.OnSpawn);
}

void TModels::Remove(TModel& model) {
  // A second removal before the flush does nothing, which also stops an OnRemove list that removes
  // its own model from recursing.
  if (model.PendingRemoval) return;
  model.Active = false;
  model.PendingRemoval = true;
  RemoveList.push_back({&model, true});
  if (!(Terminating && *Terminating)) RunWithModel(&model, model.OnRemove);
  while (model.Children->Count > 0) {
    auto* child = static_cast<TModel*>(model.Children->Last());
    // A child already on its way out (or listed under another parent too) would
    // not leave this list by itself.
    if (child->PendingRemoval) {
      model.Children->Pop();
      if (child->Parent == &model) child->Parent = nullptr;
      continue;
    }
    // Takes the whole subtree out. The child drops itself from this list at the end of its own
    // Remove; if its Parent is another model, the next pass finds it pending and pops it.
    Remove(*child);
  }
  if (model.Parent) {
    const int32_t index = model.Parent->Children->IndexOf(&model);
    if (index >= 0) model.Parent->Children->RemoveAt(index);
    model.Parent = nullptr;
  }
}

void TModels::RemoveAll() {
  // Models that remove lists spawn are left for later: a list that spawns on
  // removal would otherwise never run out.
  std::vector<int32_t> counts;
  for (auto& list : Categories) counts.push_back(list->Count);
  for (size_t c = 0; c < counts.size(); c++) {
    TKArrayList& list = *Categories[c];
    // Indexes hold during the loop because Remove leaves the category lists untouched until the
    // flush.
    for (int32_t j = 0; j < counts[c] && j < list.Count; j++) Remove(*static_cast<TModel*>(list.Get(j)));
  }
}

// Count is read again on each pass, so models spawned into this category meanwhile are updated in
// the same frame. The category is compared before the update, so a change made by the model's own
// update moves it at its next visit.
void TModels::UpdateCategory(int32_t category) {
  TKArrayList& list = CategoryList(category);
  int32_t j = 0;
  while (j < list.Count) {
    auto* model = static_cast<TModel*>(list.Get(j));
    if (model->Category == category) {
      CurrentModel = model;
      if (model->Active) model->Update();
      j++;
    } else {
      CategoryList(model->Category).Add(model);
      // The last model fills the gap and j stays put, so that model is looked at next: with B
      // leaving, [A, B, C] becomes [A, C] and C is visited at index 1. The order of the list is
      // not kept.
      list.Set(j, list.Last());
      list.Count--;
    }
  }
}

void TModels::Update() {
  // Taken before the loop: a category created during this frame waits for the next one.
  const int32_t categories = CategoryCount();
  for (int32_t c = 0; c < categories; c++) UpdateCategory(c);
  CurrentModel = nullptr;
  // Comes after all lists have been walked, when no model's update is still running on a model
  // about to be deleted.
  FlushRemoved();
}

// One pass over each category list, however many models leave: a busy game
// removes hundreds a frame from lists of thousands. Returns the models taken
// out, sorted.
std::vector<TModel*> TModels::TakeRemovedFromCategories() {
  std::vector<TModel*> left;
  for (auto& list : Categories) {
    // Survivors slide down in order: [A, B, C] with B pending becomes [A, C] and kept ends at 2.
    int32_t kept = 0;
    for (int32_t i = 0; i < list->Count; i++) {
      auto* model = static_cast<TModel*>(list->Items[i]);
      // One place a removal, as before: a template removed and spawned again by
      // reference before the flush is listed twice and keeps its second place.
      if (model->PendingRemoval) {
        left.push_back(model);
        model->PendingRemoval = false;
      } else {
        list->Items[kept++] = model;
      }
    }
    list->Count = kept;
  }
  // Only a model spawned again after its removal is active, and it is still listed.
  for (TModel* model : left) model->Listed = model->Active;
  // FlushRemoved looks models up here by binary search.
  std::sort(left.begin(), left.end());
  return left;
}

void TModels::FlushRemoved() {
  // Destruction may run code that removes again; it lands in the next flush.
  std::vector<Removed> removed;
  removed.swap(RemoveList);
  if (removed.empty()) return;
  const std::vector<TModel*> left = TakeRemovedFromCategories();
  bool destroys = false;
  for (Removed& entry : removed) {
    // False for a model that was queued without being in a category list, such as a template named
    // by TRemoveModel that was never spawned.
    const bool found = std::binary_search(left.begin(), left.end(), entry.model);
    // Clears the mark of models that were in no list as well, so a later Remove of them is not
    // ignored.
    entry.model->PendingRemoval = false;
    // A model in a component list is a template of the project: never destroyed.
    if (entry.model->SpawnedByReference || !found || entry.model->OwnerList) entry.destroy = false;
    destroys = destroys || entry.destroy;
  }
  if (!destroys) return;
  DestructionBatch batch;
  for (Removed& entry : removed)
    if (entry.destroy) delete entry.model;
}

void TSpawnModel::Execute() {
  TModels* models = ModelSetOf(this);
  TModel* source = Referenced(Model);
  if (!source || !models) return;
  // Any non-zero style counts as a reference, not just the named code.
  const bool byReference = GetSpawnStyle() != SpawnStyleCode::Clone;
  TModel* model = byReference ? source : CloneModel(*source);
  if (byReference) model->SpawnedByReference = true;
  auto* spawner = CurrentModelObject();
  // With a spawner at x = 10 and a Position of x = 2 the model starts at x = 12. When no model is
  // current, Position is taken as absolute.
  if (PositionIsRelative && spawner)
    model->Position = Add(spawner->Position, Position);
  else if (!IsZero(Position))
    model->Position = Position;
  // Zero position, zero rotation and a scale of one mean "not given" and leave the model's own
  // values.
  if (!IsOne(Scale)) model->Scale = Scale;
  if (!IsZero(Rotation)) model->Rotation = Rotation;
  // A template already in the world is just moved to the new placement; it is not listed twice and
  // its OnSpawn does not run again.
  if (byReference && model->Active) return;
  models->Spawn(*model);
  // A model that removed itself while it spawned has left the world: no parent keeps it.
  if (SpawnerIsParent && spawner && spawner->Active && model->Active) {
    spawner->Children->Add(model);
    model->Parent = spawner;
  }
}

void TRemoveModel::Execute() {
  // The current model stands in for an unset Model alone: a reference that resolves to nothing
  // removes nothing.
  TModel* model = Model ? Referenced(Model) : CurrentModelObject();
  TModels* models = ModelSetOf(this);
  if (model && models) models->Remove(*model);
}

void TRemoveAllModels::Execute() {
  TModels* models = ModelSetOf(this);
  if (!models) return;
  if (!Model) {
    models->RemoveAll();
    return;
  }
  TModel* model = Referenced(Model);
  if (!model) return;
  TKArrayList& list = models->CategoryList(model->Category);
  // Fixed beforehand, so models that OnRemove lists spawn into this category are left in the
  // world.
  const int32_t count = list.Count;
  for (int32_t j = 0; j < count && j < list.Count; j++) models->Remove(*static_cast<TModel*>(list.Get(j)));
}

// CurrentState already names the new state while the old one's OnLeave runs. Setting the state
// that is current runs its OnLeave and then its OnStart, which restarts it.
void TSetModelState::Execute() {
  auto* model = CurrentModelObject();
  if (!model) return;
  TModelState* state = Referenced(State);
  TModelState* previous = model->CurrentState;
  model->CurrentState = state;
  if (previous) previous->OnLeave->ExecuteCommands();
  if (state) state->OnStart->ExecuteCommands();
}

}  // namespace voxa
