// Any byte string becomes a small model game in the text form, which is built
// and run for a few dozen frames as the runtime runs it (no window, sound
// rendered into memory). The bytes choose the templates and, for every callback
// list, what happens there: spawning (by copy or by reference, as a child or
// not), removing the current model or a remembered one, declaring collision
// checks, changing category or state, keeping references in variables, arrays
// and steering targets and following them, playing sounds of the project or of
// the model's own definitions. Whatever the game does, the runtime must not read
// freed memory, crash or end the run with an error: a remembered model that is
// gone reads as null, and the scripts test before they follow.
//
// Spawns are counted against a budget so that a game of spawners cannot grow
// without end; everything else is left to the bytes. The scripts follow only
// what they have tested, so a script error is a fault of the runtime here.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/all_classes.h"
#include "app/application.h"
#include "app/application_script_host.h"
#include "app/project_source.h"
#include "audio/synth.h"
#include "audio/wav.h"
#include "core/managed_heap.h"
#include "core/references.h"
#include "platform/platform.h"
#include "tools/project_writer.h"
#include "tools/text_format.h"
#include "vm/vm.h"

namespace {

using namespace voxa;

constexpr int kMaxTemplates = 4;
constexpr int kReferences = 3;
constexpr int kCategories = 4;
constexpr int kSpawnBudget = 120;
constexpr double kFrameStep = 1.0 / 60;

[[noreturn]] void ScriptErrorIsAFault(const std::string& message) {
  std::fprintf(stderr, "script error in a generated game: %s\n", message.c_str());
  std::abort();
}

struct Template {
  std::string name;
  bool hasStates = false;
  bool hasOwnSound = false;
  bool hasInner = false;
  bool steers = false;
};

// Writes the project text while the bytes are read; every name it makes is unique.
class GameWriter {
 public:
  explicit GameWriter(FuzzedDataProvider& bytes) : bytes(bytes) {}

  std::string Game() {
    const int count = bytes.ConsumeIntegralInRange(1, kMaxTemplates);
    for (int i = 0; i < count; i++) {
      Template t;
      t.name = "m" + std::to_string(i);
      t.hasStates = bytes.ConsumeBool();
      t.hasOwnSound = bytes.ConsumeBool();
      t.hasInner = bytes.ConsumeBool();
      t.steers = bytes.ConsumeBool();
      templates.push_back(t);
    }
    std::string content = R"({ "class": "TDefineVariable", "name": "spawned", "VariableType": 1 },
      { "class": "TDefineVariable", "name": "sum", "VariableType": 0 },
      { "class": "TDefineArray", "name": "all", "VariableType": 3, "Size1": 0 },
      { "class": "TDefineArray", "name": "kept", "VariableType": 3, "Size1": 3 },
      { "class": "TSound", "name": "beep", "Length": 0.05, "Volume": 0.2 },
      { "class": "TSound", "name": "boom", "Length": 0.2, "Osc1Waveform": 3 })";
    for (int r = 0; r < kReferences; r++)
      content += R"(, { "class": "TDefineVariable", "name": "ref)" + std::to_string(r) + R"(", "VariableType": 3 })";
    // The lists are written before the templates, so that every template is known to them.
    std::vector<std::string> bodies;
    for (size_t i = 0; i < templates.size(); i++) bodies.push_back(Model(templates[i], int(i)));
    for (const std::string& body : bodies) content += ", " + body;
    const std::string loaded = Actions(nullptr, 2 + bytes.ConsumeIntegralInRange(0, 4), true);
    const std::string update = Actions(nullptr, bytes.ConsumeIntegralInRange(0, 2), false);
    // The budget refills a little every frame, so that late frames still spawn.
    const std::string refill = Script("if (spawned >= 4) spawned -= 4;");
    return R"({ "class": "TKApplication", "Content": [ )" + content + R"( ], "OnLoaded": [ )" + loaded +
           R"( ], "OnUpdate": [ )" + refill + (update.empty() ? "" : ", " + update) + " ] }";
  }

 private:
  std::string Model(const Template& t, int index) {
    std::string model = R"({ "class": "TModel", "name": ")" + t.name + R"(", "Category": )" +
                        std::to_string(bytes.ConsumeIntegralInRange(0, kCategories - 1)) + R"(, "CollisionStyle": )" +
                        std::to_string(bytes.ConsumeIntegralInRange(0, 4)) + R"(, "CollisionBounds": [ )" +
                        Number(0.1, 1.5) + ", " + Number(0.1, 1.5) + R"(, 0, 0 ], "Position": [ )" + Number(-2, 2) +
                        ", " + Number(-2, 2) + R"(, 0 ], "Velocity": [ )" + Number(-3, 3) + ", " + Number(-3, 3) +
                        ", 0 ]";
    std::string definitions;
    if (t.hasOwnSound) definitions += R"({ "class": "TSound", "name": "cry)" + std::to_string(index) + R"(" })";
    if (t.hasInner) {
      if (!definitions.empty()) definitions += ", ";
      // The inner model runs its lists as itself: the outer model's states and
      // definitions are not its own, and a script naming them would fail.
      inner = true;
      const std::string onUpdate = Actions(&t, bytes.ConsumeIntegralInRange(0, 2), false);
      const std::string onRemove = Actions(&t, bytes.ConsumeIntegralInRange(0, 1), false);
      inner = false;
      definitions += R"({ "class": "TModel", "name": "inner)" + std::to_string(index) +
                     R"(", "Category": 1, "CollisionStyle": 1, "CollisionBounds": [0.5, 0, 0, 0], "OnUpdate": [ )" +
                     onUpdate + R"( ], "OnRemove": [ )" + onRemove + " ] }";
    }
    if (!definitions.empty()) model += R"(, "Definitions": [ )" + definitions + " ]";
    if (t.hasStates) {
      model += R"(, "States": [ )";
      for (int s = 0; s < 2; s++) {
        if (s) model += ", ";
        // A state switch while a state starts or leaves may switch back and forth for
        // ever, which the runtime ends with an error: not what this fuzzer looks for.
        switchingState = true;
        const std::string onStart = Actions(&t, bytes.ConsumeIntegralInRange(0, 1), false);
        const std::string onLeave = Actions(&t, bytes.ConsumeIntegralInRange(0, 1), false);
        switchingState = false;
        model += R"({ "class": "TModelState", "name": ")" + StateName(index, s) + R"(", "OnStart": [ )" + onStart +
                 R"( ], "OnUpdate": [ )" + Actions(&t, bytes.ConsumeIntegralInRange(0, 2), false) +
                 R"( ], "OnLeave": [ )" + onLeave + R"( ], "OnCollision": [ )" +
                 Actions(&t, bytes.ConsumeIntegralInRange(0, 2), false) + " ] }";
      }
      model += " ]";
    }
    std::string update = Actions(&t, bytes.ConsumeIntegralInRange(0, 3), false);
    if (t.steers) {
      const std::string steering = R"({ "class": "TSteeringController", "MaxSpeed": 3, "MaxForce": 6, "Behaviours": [
        { "class": "TSteeringBehaviour", "name": "seek)" +
                                   std::to_string(index) + R"(", "Kind": )" +
                                   std::to_string(bytes.ConsumeIntegralInRange(0, 1)) + R"(, "Weight": 1 } ] })";
      update = update.empty() ? steering : steering + ", " + update;
    }
    model += R"(, "OnSpawn": [ )" + Actions(&t, bytes.ConsumeIntegralInRange(0, 3), false) + R"( ], "OnUpdate": [ )" +
             update + R"( ], "OnCollision": [ )" + Actions(&t, bytes.ConsumeIntegralInRange(0, 3), false) +
             R"( ], "OnRemove": [ )" + Actions(&t, bytes.ConsumeIntegralInRange(0, 3), false) + " ] }";
    return model;
  }

  // `owner` is the template whose lists these are, or null for the application's.
  std::string Actions(const Template* owner, int count, bool atLoad) {
    std::string list;
    for (int i = 0; i < count && bytes.remaining_bytes() > 0; i++) {
      const std::string action = Action(owner, atLoad, 0);
      if (action.empty()) continue;
      if (!list.empty()) list += ", ";
      list += action;
    }
    return list;
  }

  std::string Action(const Template* owner, bool atLoad, int depth) {
    const int index = owner ? int(owner - templates.data()) : -1;
    switch (bytes.ConsumeIntegralInRange(0, atLoad ? 4 : 14)) {
      case 0:
      case 1:
        return Spawn(owner);
      case 2:
        return CollisionCheck();
      case 3:
        return Script(Remember());
      case 4:
        return Script(Follow());
      case 5:
        return owner ? R"({ "class": "TRemoveModel" })" : "";
      case 6:
        return RemoveRemembered();
      case 7:
        return Script("if (CurrentModel != null) CurrentModel.Category = " +
                      std::to_string(bytes.ConsumeIntegralInRange(0, kCategories - 1)) + ";");
      case 8:
        return owner && owner->hasStates && !switchingState && !inner
                   ? R"({ "class": "TSetModelState", "State": ")" +
                         StateName(index, bytes.ConsumeIntegralInRange(0, 1)) + R"(" })"
                   : "";
      case 9:
        return PlaySound(owner);
      case 10:
        return Script(Collect());
      case 11:
        return Steer();
      case 12:
        return depth < 2 ? R"({ "class": "TCondition", "Expression": "rnd() < 0.5", "OnTrue": [ )" +
                               Action(owner, atLoad, depth + 1) + " ] }"
                         : "";
      case 13:
        return depth < 2 ? R"({ "class": "TRepeat", "Count": )" + std::to_string(bytes.ConsumeIntegralInRange(1, 3)) +
                               R"(, "OnIteration": [ )" + Action(owner, atLoad, depth + 1) + " ] }"
                         : "";
      default:
        return Script(
            "if (CurrentModel != null) if (CurrentModel.CollidedWith != null) sum += "
            "CurrentModel.CollidedWith.Position.X;");
    }
  }

  std::string Spawn(const Template* owner) {
    std::string model = Pick().name;
    if (owner && owner->hasInner && !inner && bytes.ConsumeBool())
      model = "inner" + std::to_string(owner - templates.data());
    if (bytes.ConsumeBool())
      return Script("if (spawned < " + std::to_string(kSpawnBudget) + ") { spawned += 1; " + Reference() +
                    " = spawnModelCopy(" + model + "); }");
    return R"({ "class": "TCondition", "Expression": "spawned < )" + std::to_string(kSpawnBudget) +
           R"(", "OnTrue": [ { "class": "TKExpression", "Expression": "spawned += 1;" },
      { "class": "TSpawnModel", "Model": ")" +
           model + R"(", "SpawnStyle": )" + std::to_string(bytes.ConsumeIntegralInRange(0, 1)) +
           R"(, "SpawnerIsParent": )" + (bytes.ConsumeBool() ? "true" : "false") + " } ] }";
  }

  std::string CollisionCheck() {
    return R"({ "class": "TDefineCollision", "Cat1": )" +
           std::to_string(bytes.ConsumeIntegralInRange(0, kCategories - 1)) + R"(, "Cat2": )" +
           std::to_string(bytes.ConsumeIntegralInRange(0, kCategories - 1)) + R"(, "Action": )" +
           std::to_string(bytes.ConsumeIntegralInRange(0, 1)) + " }";
  }

  std::string Remember() {
    switch (bytes.ConsumeIntegralInRange(0, 2)) {
      case 0:
        return Reference() + " = CurrentModel;";
      case 1:
        return "if (CurrentModel != null) " + Reference() + " = CurrentModel.CollidedWith;";
      default:
        return Reference() + " = " + Reference() + ";";
    }
  }

  std::string Follow() {
    const std::string r = Reference();
    return "if (" + r + " != null) { sum += " + r + ".Position.X; " + r + ".Velocity.Y = " + Number(-1, 1) + "; }";
  }

  std::string RemoveRemembered() {
    const std::string name = "remove" + std::to_string(unique++);
    return R"({ "class": "TKExpression", "Expression": ")" + name + ".Model = " + Reference() +
           R"(;" }, { "class": "TCondition", "Expression": ")" + name +
           R"(.Model != null", "OnTrue": [ { "class": "TRemoveModel", "name": ")" + name + R"(" } ] })";
  }

  std::string PlaySound(const Template* owner) {
    std::string sound = bytes.ConsumeBool() ? "beep" : "boom";
    if (owner && owner->hasOwnSound && !inner && bytes.ConsumeBool())
      sound = "cry" + std::to_string(owner - templates.data());
    return R"({ "class": "TPlaySound", "Sound": ")" + sound + R"(", "NoteNr": )" +
           std::to_string(bytes.ConsumeIntegralInRange(40, 80)) + R"(, "Channel": )" +
           std::to_string(bytes.ConsumeIntegralInRange(0, 3)) + R"(, "ByReference": )" +
           (bytes.ConsumeBool() ? "true" : "false") + " }";
  }

  std::string Collect() {
    return "collectModels(all, " + std::to_string(bytes.ConsumeIntegralInRange(0, kCategories - 1)) + ");";
  }

  std::string Steer() {
    for (size_t i = 0; i < templates.size(); i++)
      if (templates[i].steers && bytes.ConsumeBool())
        return Script("seek" + std::to_string(i) + ".TargetModel = " + Reference() + ";");
    return "";
  }

  std::string Script(const std::string& source) {
    return R"({ "class": "TKExpression", "Expression": ")" + source + R"(" })";
  }
  const Template& Pick() { return templates[bytes.ConsumeIntegralInRange<size_t>(0, templates.size() - 1)]; }
  // A component variable or an element of a component array.
  std::string Reference() {
    const int slot = bytes.ConsumeIntegralInRange(0, 2 * kReferences - 1);
    if (slot < kReferences) return "ref" + std::to_string(slot);
    return "kept[" + std::to_string(slot - kReferences) + "]";
  }
  static std::string StateName(int model, int state) {
    return "state" + std::to_string(model) + "_" + std::to_string(state);
  }
  std::string Number(double low, double high) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", bytes.ConsumeFloatingPointInRange(low, high));
    return text;
  }

  FuzzedDataProvider& bytes;
  std::vector<Template> templates;
  int unique = 0;
  bool switchingState = false;
  bool inner = false;
};

void RunGame(const std::string& text, int frames) {
  std::vector<uint8_t> data;
  try {
    ProjectDocument document = ParseTextProject(text);
    data = BuildBinaryProject(document);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "a generated game does not build: %s\n%s\n", error.what(), text.c_str());
    std::abort();
  }
  auto* application = static_cast<TKApplication*>(LoadApplicationFromData(std::move(data), "scenario"));
  SetRunningApplication(application);
  SoundCapture capture;
  application->WavCapture = &capture;
  application->Options.step = kFrameStep;
  application->Options.frames = frames;
  UseVirtualClock(kFrameStep);
  application->OnLoaded->ExecuteCommands();
  while (application->Frame()) {
  }
  delete application;
  SetRunningApplication(nullptr);
  SynthReset();
  CollectGarbage();
  SweepDestroyedReferences();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterAllClasses();
  SetScriptErrorHandler(ScriptErrorIsAFault);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider bytes(data, size);
  const int frames = bytes.ConsumeIntegralInRange(10, 40);
  GameWriter writer(bytes);
  const std::string game = writer.Game();
  // To see the game an input makes: VOXA_SCENARIO_PRINT=1 scenario_fuzzer INPUT
  static const bool print = std::getenv("VOXA_SCENARIO_PRINT") != nullptr;
  if (print) std::fprintf(stderr, "%s\n", game.c_str());
  RunGame(game, frames);
  return 0;
}
