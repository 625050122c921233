// The reader's own cost per component, which in a full-size load hides behind
// the cost of bringing the blobs into fresh memory. The data has no strings or
// blobs, so repeated loads allocate nothing that lives for the whole process.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/all_classes.h"
#include "core/component.h"
#include "core/project_reader.h"
#include "tools/project_writer.h"

namespace {

using namespace voxa;

TKComponent* Make(const char* className, TKComponentList* owner) {
  return CreateComponent(GetInfoByName(className)->ClassId, owner);
}

TKComponentList* List(TKComponent& component, const char* name) {
  return GetProperty(component, *component.Properties().GetByName(name)).List;
}

void Set(TKComponent& component, const char* name, PropertyValue value) {
  SetProperty(component, *component.Properties().GetByName(name), value);
}

// Scripts of 50 instructions in groups under the application's update list, with
// a reference from every tenth instruction back to its script.
std::vector<uint8_t> ScriptProject(int componentCount) {
  static const bool registered = (RegisterAllClasses(), true);
  (void)registered;
  std::unique_ptr<TKComponent> app(Make("TKApplication", nullptr));
  int count = 1, nextId = 1;
  while (count < componentCount) {
    TKComponent* group = Make("TLogicalGroup", List(*app, "OnUpdate"));
    count++;
    for (int s = 0; s < 20 && count < componentCount; s++) {
      TKComponent* script = Make("TKExpression", List(*group, "Children"));
      script->ObjId = nextId++;
      count++;
      TKComponentList* code = List(*script, "Expression");
      for (int i = 0; i < 50 && count < componentCount; i++, count++) {
        PropertyValue value;
        if (i % 10 == 0) {
          value.Component = script;
          Set(*Make("TExpLoadComponent", code), "Component", value);
        } else if (i % 2) {
          value.Float = float(i);
          Set(*Make("TExpConstantFloat", code), "Constant", value);
        } else {
          value.Byte = uint8_t(i);
          Set(*Make("TExpOpBinaryFloat", code), "Kind", value);
        }
      }
    }
  }
  return WriteProject(*app, [](const TKComponent& component, const TKProperty& property) {
    return !IsDefaultValue(property, GetProperty(const_cast<TKComponent&>(component), property));
  });
}

void BM_ReadScripts(benchmark::State& state) {
  const std::vector<uint8_t> data = ScriptProject(int(state.range(0)));
  for (auto _ : state) {
    std::unique_ptr<TKInputStream> stream = TKInputStream::CreateFromMemory(data.data(), int64_t(data.size()));
    TKBinaryReader reader(*stream);
    std::unique_ptr<TKComponent> root(reader.Read());
    benchmark::DoNotOptimize(root.get());
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}
BENCHMARK(BM_ReadScripts)->Arg(1000)->Arg(60000)->Unit(benchmark::kMillisecond);

// Destroying is part of every shutdown and of every tool run.
void BM_DestroyScripts(benchmark::State& state) {
  const std::vector<uint8_t> data = ScriptProject(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TKInputStream> stream = TKInputStream::CreateFromMemory(data.data(), int64_t(data.size()));
    TKComponent* root = TKBinaryReader(*stream).Read();
    state.ResumeTiming();
    delete root;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DestroyScripts)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace
