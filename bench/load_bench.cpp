// How long loading a shipped-size project takes, and how much memory it needs.
//
// Builds a project shaped like a finished game (about 41 MB in about 60,000
// components: mostly embedded images, samples and meshes, plus thousands of small
// compiled scripts and their strings), writes it to a temporary file, then
//   - times reading the file plus one copy of it (the floor any loader pays) and
//     the real load (file to tree, references resolved), best and median of
//     several runs;
//   - loads it once in a forked child and reports the child's peak resident memory
//     against the file size and the size of the tree itself.
//
// Usage: voxa_load_bench [--runs N] [--keep FILE]
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/all_classes.h"
#include "core/component.h"
#include "core/project_reader.h"
#include "tools/project_writer.h"
#include "tools/text_format.h"

namespace {

using namespace voxa;
using Clock = std::chrono::steady_clock;

// An aim, not an exact count: GenerateProject stops starting new parts 50 below it but finishes a
// script it has begun.
constexpr int kTargetComponents = 60000;
constexpr size_t kTargetFileBytes = 41u * 1000 * 1000;
// What the scripts, strings, numbers and the main stream add on top of the blobs.
constexpr size_t kNonBlobBytes = 400 * 1000;

// Ends the process through std::exit without unwinding, so callers need no path back. [[noreturn]]
// also lets TimeLoad use its root pointer after a catch block that ends here.
[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "voxa_load_bench: %s\n", message.c_str());
  std::exit(1);
}

// A SplitMix64 generator whose whole state is one 64-bit word. The same seed and the same order of
// draws give the same project, so an added or removed draw changes everything generated after it.
class Random {
 public:
  explicit Random(uint64_t seed) : state(seed) {}
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Both ends are included: Range(3, 12) takes the draw modulo 10 and adds 3. A high of low - 1
  // would divide by zero, so high must not be below low.
  int Range(int low, int high) { return low + int(Next() % uint64_t(high - low + 1)); }
  // Keeps the top 24 bits, which a float holds exactly, and divides by 2^24. The largest result is
  // 16777215 / 16777216, so 1 is never reached and Chance(1) always holds, while Chance(0) never
  // does.
  float Unit() { return float(Next() >> 40) / float(1 << 24); }
  bool Chance(float p) { return Unit() < p; }

 private:
  uint64_t state;
};

// Builds the tree through the registry only, the way the authoring tool's output
// would look to the reader, and keeps the strings and blobs alive until written.
class ProjectBuilder {
 public:
  explicit ProjectBuilder(uint64_t seed) : random(seed) {}

  // Public because AddScript and GenerateProject draw from the same stream as the builder itself.
  Random random;
  // Counts the calls of Make. The loaded tree is later checked against this number, so components
  // have to be created through Make.
  int componentCount = 0;
  size_t stringBytes = 0;  // as carved from project memory: rounded to 16, terminator included
  size_t binaryBytes = 0;

  // A null owner is for the root, which the caller must then own. Class names are looked up at run
  // time, so a misspelt or unregistered one ends the run here.
  TKComponent* Make(const char* className, TKComponentList* owner) {
    TKComponentInfo* info = GetInfoByName(className);
    if (!info) Die(std::string("class ") + className + " is not registered");
    TKComponent* component = CreateComponent(info->ClassId, owner);
    componentCount++;
    return component;
  }

  // Each setter fills just the PropertyValue member that fits its type, so the declared type is
  // compared before the value is handed on. A missing, differently typed or transient property
  // ends the run with its class and name in the message.
  static const TKProperty& Property(TKComponent& component, const char* name, PropType type) {
    const TKProperty* property = component.Properties().GetByName(name);
    if (!property) Die(std::string(GetInfo(component)->Name) + " has no property " + name);
    if (property->Type != type)
      Die(std::string(GetInfo(component)->Name) + "." + name + " is a " + PropTypeName(property->Type) + ", not a " +
          PropTypeName(type));
    if (property->Transient) Die(std::string(GetInfo(component)->Name) + "." + name + " is transient");
    return *property;
  }

  void SetInteger(TKComponent& component, const char* name, int32_t value) {
    PropertyValue v;
    v.Integer = value;
    SetProperty(component, Property(component, name, PropType::Integer), v);
  }
  void SetFloat(TKComponent& component, const char* name, float value) {
    PropertyValue v;
    v.Float = value;
    SetProperty(component, Property(component, name, PropType::Float), v);
  }
  void SetByte(TKComponent& component, const char* name, uint8_t value) {
    PropertyValue v;
    v.Byte = value;
    SetProperty(component, Property(component, name, PropType::Byte), v);
  }
  void SetBoolean(TKComponent& component, const char* name, bool value) {
    PropertyValue v;
    v.Byte = value ? 1 : 0;
    SetProperty(component, Property(component, name, PropType::Boolean), v);
  }
  void SetColor(TKComponent& component, const char* name, Color value) {
    PropertyValue v;
    v.Col = value;
    SetProperty(component, Property(component, name, PropType::Color), v);
  }
  // The text is stored first and the property is pointed at the stored copy, not at the argument,
  // which dies on return. "Benchmark Quest" has 15 characters, 16 with its terminator, and counts
  // as 16 bytes; one more character would count as 32.
  void SetString(TKComponent& component, const char* name, std::string text) {
    strings.push_back(std::move(text));
    stringBytes += Rounded(strings.back().size() + 1);
    PropertyValue v;
    v.String = strings.back().c_str();
    SetProperty(component, Property(component, name, PropType::String), v);
  }
  void SetBinary(TKComponent& component, const char* name, size_t size) {
    blobs.push_back(std::make_unique<uint8_t[]>(size));
    uint8_t* data = blobs.back().get();
    // Compressed image and sound data looks like noise.
    for (size_t i = 0; i < size; i += 8) {
      // Each word is one draw, and the last copy is cut to what is left: 12 bytes take 8 and then
      // 4. A blob's size therefore also decides how far the random stream moves on. Size 0 draws
      // nothing.
      uint64_t word = random.Next();
      std::memcpy(data + i, &word, std::min<size_t>(8, size - i));
    }
    binaryBytes += Rounded(size);
    PropertyValue v;
    v.Binary.Size = int32_t(size);
    v.Binary.Data = data;
    SetProperty(component, Property(component, name, PropType::Binary), v);
  }
  // The target gets its id at the first reference to it, and later references reuse that id. It
  // may stand anywhere in the tree, even after the component that refers to it.
  void SetReference(TKComponent& component, const char* name, TKComponent* target) {
    if (target->ObjId == 0) target->ObjId = nextObjId++;
    PropertyValue v;
    v.Component = target;
    SetProperty(component, Property(component, name, PropType::ComponentRef), v);
  }
  static TKComponentList* List(TKComponent& component, const char* name) {
    const TKProperty* property = component.Properties().GetByName(name);
    if (!property || !IsListType(property->Type)) Die(std::string(GetInfo(component)->Name) + " has no list " + name);
    return GetProperty(component, *property).List;
  }

  // Yields text such as "gate_enemy score 42": about one gap in five is an underscore, and about
  // three texts in ten end in a number.
  std::string Words(int count) {
    static const char* const kWords[] = {"level", "gate",  "enemy", "score", "player", "bonus", "light",  "shadow",
                                         "ship",  "laser", "stone", "water", "forest", "tower", "engine", "menu",
                                         "start", "pause", "lives", "time",  "power",  "orb",   "key",    "door"};
    std::string text;
    for (int i = 0; i < count; i++) {
      if (i) text += random.Chance(0.2f) ? "_" : " ";
      text += kWords[random.Next() % std::size(kWords)];
    }
    if (random.Chance(0.3f)) {
      text += ' ';
      text += std::to_string(random.Range(0, 999));
    }
    return text;
  }

 private:
  // Adds 15 and clears the low four bits: 1 and 16 give 16, 17 gives 32, and 0 stays 0.
  static size_t Rounded(size_t size) { return (size + 15) & ~size_t(15); }

  // Starts at 1 because SetReference takes an id of 0 to mean that none has been given yet.
  int32_t nextObjId = 1;
  // A deque, because push_back leaves existing elements where they are. In a growing vector the
  // strings would move, and short ones keep their characters inside the object, so pointers
  // already given to properties would dangle.
  std::deque<std::string> strings;
  // Growth moves only the owning pointers, so the arrays that the properties point at keep their
  // addresses.
  std::vector<std::unique_ptr<uint8_t[]>> blobs;
};

struct GeneratedProject {
  std::vector<uint8_t> data;
  int componentCount = 0;
  size_t payloadBytes = 0;  // strings and blobs as a reader that copies them out would carve them
};

// Blob sizes vary from half to one and a half times the mean.
size_t BlobSize(Random& random, size_t mean) { return size_t(double(mean) * (0.5 + random.Unit())); }

// Appends `length` random instructions and a return, so length + 1 components. Operands are drawn
// without regard to stack balance or jump targets: this is material for the reader, not a script
// to run. Both vectors must hold something, since picks are taken modulo their size.
void AddScript(ProjectBuilder& b, TKComponentList* code, int length, const std::vector<TKComponent*>& targets,
               const std::vector<TKComponent*>& libraries) {
  Random& r = b.random;
  for (int i = 0; i < length; i++) {
    // One draw from 0 to 99 chooses the class, and the gap between neighbouring limits is its
    // share in percent: below 18 is 18 % float constants, 18 to 25 is 8 % integer constants, and
    // 95 alone is 1 % switch tables.
    int pick = r.Range(0, 99);
    TKComponent* instruction;
    if (pick < 18) {
      instruction = b.Make("TExpConstantFloat", code);
      // Eighths from -125 to 125, which a float represents exactly.
      b.SetFloat(*instruction, "Constant", float(r.Range(-1000, 1000)) / 8.0f);
    } else if (pick < 26) {
      instruction = b.Make("TExpConstantInt", code);
      b.SetInteger(*instruction, "Constant", r.Range(-100, 10000));
    } else if (pick < 38) {
      instruction = b.Make("TExpLoadComponent", code);
      b.SetReference(*instruction, "Component", targets[r.Next() % targets.size()]);
    } else if (pick < 48) {
      instruction = b.Make("TExpLoadPropOffset", code);
      b.SetInteger(*instruction, "PropId", r.Range(1, 40));
    } else if (pick < 58) {
      instruction = b.Make(r.Chance(0.7f) ? "TExpOpBinaryFloat" : "TExpOpBinaryInt", code);
      b.SetByte(*instruction, "Kind", uint8_t(r.Range(0, 15)));
    } else if (pick < 64) {
      instruction = b.Make(r.Chance(0.8f) ? "TExpAssign4" : "TExpAssign1", code);
    } else if (pick < 70) {
      instruction = b.Make("TExpFuncCall", code);
      b.SetByte(*instruction, "FunctionId", uint8_t(r.Range(0, 60)));
    } else if (pick < 75) {
      instruction = b.Make("TExpJump", code);
      b.SetByte(*instruction, "Kind", uint8_t(r.Range(0, 6)));
      b.SetInteger(*instruction, "Distance", r.Range(-20, 20));
    } else if (pick < 82) {
      instruction = b.Make("TExpAccessLocal", code);
      b.SetByte(*instruction, "Access", uint8_t(r.Range(0, 1)));
      b.SetInteger(*instruction, "Index", r.Range(0, 8));
    } else if (pick < 89) {
      instruction = b.Make("TExpStringConstant", code);
      b.SetString(*instruction, "Value", b.Words(r.Range(1, 6)));
    } else if (pick < 92) {
      instruction = b.Make("TExpUserFuncCall", code);
      b.SetReference(*instruction, "Library", libraries[r.Next() % libraries.size()]);
      b.SetInteger(*instruction, "EntryIndex", r.Range(0, 100));
    } else if (pick < 95) {
      instruction = b.Make("TExpConvert", code);
      b.SetByte(*instruction, "Kind", uint8_t(r.Range(0, 5)));
    } else if (pick < 96) {
      instruction = b.Make("TExpSwitchTable", code);
      // The table covers the values 0 to count - 1 with four bytes each: a count of 3 gives
      // HighValue 2, DefaultDistance 5 and 12 bytes of Distances, filled with random data.
      int count = r.Range(3, 12);
      b.SetInteger(*instruction, "LowValue", 0);
      b.SetInteger(*instruction, "HighValue", count - 1);
      b.SetInteger(*instruction, "DefaultDistance", count + 2);
      b.SetBinary(*instruction, "Distances", size_t(count) * 4);
    } else {
      instruction = b.Make("TExpMisc", code);
      b.SetByte(*instruction, "Kind", uint8_t(r.Range(0, 10)));
    }
  }
  TKComponent* done = b.Make("TExpReturn", code);
  if (r.Chance(0.5f)) b.SetBoolean(*done, "ReturnsValue", true);
}

// Builds in an order the scripts depend on: the constants, bitmaps, samples and meshes they refer
// to come first, then the libraries they call, and last the game logic that fills up the component
// count.
GeneratedProject GenerateProject() {
  ProjectBuilder b(20240917);
  Random& r = b.random;
  TKComponent* app = b.Make("TKApplication", nullptr);
  // Declared after the builder and so destroyed before it: the tree goes while the strings and
  // blobs its properties point at still exist.
  std::unique_ptr<TKComponent> owner(app);
  b.SetString(*app, "Caption", "Benchmark Quest");
  b.SetColor(*app, "ClearColor", {0.1f, 0.1f, 0.2f, 1.0f});
  b.SetFloat(*app, "FOV", 45);
  b.SetInteger(*app, "FixedFrameRate", 60);

  constexpr int kBitmaps = 1100, kSamples = 450, kMeshes = 260, kSongs = 4;
  // 40,600,000 bytes, shared 60, 30, 7 and 3 percent among bitmaps, samples, meshes and songs. For
  // bitmaps that is 24,360,000 / 1100, a mean of 22,145 bytes. Changing one share means changing
  // another to keep the sum at 100.
  const size_t blobBudget = kTargetFileBytes - kNonBlobBytes;
  const size_t bitmapMean = blobBudget * 60 / 100 / kBitmaps;
  const size_t sampleMean = blobBudget * 30 / 100 / kSamples;
  const size_t meshMean = blobBudget * 7 / 100 / kMeshes;
  const size_t songMean = blobBudget * 3 / 100 / kSongs;

  // Ends with 705 entries: every tenth constant (150), fourth bitmap (275), third sample (150) and
  // second mesh (130).
  std::vector<TKComponent*> targets;  // what scripts load by reference

  TKComponentList* constants = ProjectBuilder::List(*app, "Constants");
  for (int i = 0; i < 1500; i++) {
    TKComponent* constant = b.Make("TDefineConstant", constants);
    switch (i % 3) {
      case 0:
        b.SetByte(*constant, "VariableType", 2);
        b.SetString(*constant, "StringValue", b.Words(r.Range(2, 12)));
        break;
      case 1:
        // No VariableType is set here, so the constant keeps the class's default for it; the other
        // two cases set 2 and 1.
        b.SetFloat(*constant, "FloatValue", r.Unit() * 100);
        break;
      default:
        b.SetByte(*constant, "VariableType", 1);
        b.SetInteger(*constant, "IntValue", r.Range(0, 1 << 20));
        break;
    }
    if (i % 10 == 0) targets.push_back(constant);
  }

  TKComponentList* content = ProjectBuilder::List(*app, "Content");
  std::vector<TKComponent*> bitmaps;
  for (int i = 0; i < kBitmaps; i++) {
    TKComponent* bitmap = b.Make("TKBitmap", content);
    bitmaps.push_back(bitmap);
    // A power of two from 32 to 512. It only describes the image: the blob's length is drawn
    // separately from the mean.
    int size = 32 << r.Range(0, 4);
    b.SetInteger(*bitmap, "Width", size);
    b.SetInteger(*bitmap, "Height", size);
    if (r.Chance(0.5f)) b.SetByte(*bitmap, "Filter", 1);
    TKComponentList* producers = ProjectBuilder::List(*bitmap, "Producers");
    TKComponent* file = b.Make("TBitmapFromFile", producers);
    b.SetBinary(*file, "BitmapFile", BlobSize(r, bitmapMean));
    b.SetByte(*file, "DataFormat", 1);
    b.SetInteger(*file, "ImageWidth", size);
    b.SetInteger(*file, "ImageHeight", size);
    if (r.Chance(0.3f)) b.SetBoolean(*file, "HasAlphaLayer", true);
    if (r.Chance(0.3f)) {
      TKComponent* blur = b.Make("TBitmapBlur", producers);
      b.SetInteger(*blur, "Radius", r.Range(1, 8));
    }
    if (r.Chance(0.15f)) {
      TKComponent* noise = b.Make("TBitmapNoise", producers);
      b.SetInteger(*noise, "Octaves", r.Range(1, 8));
      b.SetFloat(*noise, "ZOffset", r.Unit());
    }
    if (i % 4 == 0) targets.push_back(bitmap);
  }
  // Some bitmaps start from another one, forwards as well as backwards in the data.
  for (int i = 0; i < kBitmaps / 5; i++) {
    // 220 draws with repetition, so one bitmap can receive several of these producers.
    TKComponent* bitmap = bitmaps[r.Next() % bitmaps.size()];
    TKComponent* load = b.Make("TBitmapLoad", ProjectBuilder::List(*bitmap, "Producers"));
    b.SetReference(*load, "Bitmap", bitmaps[r.Next() % bitmaps.size()]);
  }

  for (int i = 0; i < kSamples; i++) {
    TKComponent* sample = b.Make("TSample", content);
    b.SetFloat(*sample, "Length", r.Unit() * 4);
    TKComponent* import = b.Make("TSampleImport", ProjectBuilder::List(*sample, "Producers"));
    b.SetBinary(*import, "SampleData", BlobSize(r, sampleMean));
    b.SetFloat(*import, "SampleRate", r.Chance(0.5f) ? 44100.0f : 22050.0f);
    b.SetByte(*import, "SampleFormat", 1);
    if (r.Chance(0.4f)) b.SetByte(*import, "FileFormat", 1);
    if (i % 3 == 0) targets.push_back(sample);
  }

  for (int i = 0; i < kMeshes; i++) {
    TKComponent* mesh = b.Make("TMesh", content);
    TKComponent* import = b.Make("TMeshImport", ProjectBuilder::List(*mesh, "Producers"));
    b.SetBinary(*import, "MeshData", BlobSize(r, meshMean));
    b.SetBoolean(*import, "HasTextureCoords", r.Chance(0.6f));
    if (i % 2 == 0) targets.push_back(mesh);
  }

  for (int i = 0; i < kSongs; i++) {
    TKComponent* song = b.Make("TMusic", content);
    b.SetBinary(*song, "MusicFile", BlobSize(r, songMean));
    TKComponentList* instruments = ProjectBuilder::List(*song, "Instruments");
    for (int k = 0; k < 8; k++) {
      TKComponent* sound = b.Make("TSound", instruments);
      b.SetFloat(*sound, "Length", r.Unit() * 2);
      b.SetFloat(*sound, "BaseNoteNr", float(r.Range(40, 80)));
    }
  }

  // Shared script libraries, referred to by calls from everywhere.
  TKComponentList* components = ProjectBuilder::List(*app, "Components");
  std::vector<TKComponent*> libraries;
  // All libraries exist before any gets code, so a call in the first can refer to the last.
  for (int i = 0; i < 20; i++) {
    TKComponent* library = b.Make("TKLibrary", components);
    libraries.push_back(library);
  }
  for (TKComponent* library : libraries)
    AddScript(b, ProjectBuilder::List(*library, "Code"), r.Range(100, 200), targets, libraries);

  // The rest is game logic: scripts in nested groups, in the application's and the
  // states' update lists, until the component count is reached.
  TKComponentList* states = ProjectBuilder::List(*app, "Components");
  // 14 lists in the end: two of the application and two of each of the six states. The states go
  // into the same Components list as the libraries, after them.
  std::vector<TKComponentList*> logicLists = {ProjectBuilder::List(*app, "OnUpdate"),
                                              ProjectBuilder::List(*app, "OnLoaded")};
  for (int i = 0; i < 6; i++) {
    TKComponent* state = b.Make("TAppState", states);
    logicLists.push_back(ProjectBuilder::List(*state, "OnUpdate"));
    logicLists.push_back(ProjectBuilder::List(*state, "OnStart"));
  }
  // The limit is 59,950, and both inner loops test it too, so groups stop early near the end. A
  // script once begun is completed: it adds at most 82 components (itself, 80 instructions and a
  // return), so the total lies between 59,950 and 60,031.
  while (b.componentCount < kTargetComponents - 50) {
    TKComponentList* list = logicLists[r.Next() % logicLists.size()];
    TKComponent* group = b.Make("TLogicalGroup", list);
    for (int k = r.Range(2, 4); k > 0 && b.componentCount < kTargetComponents - 50; k--) {
      TKComponent* inner = b.Make("TLogicalGroup", ProjectBuilder::List(*group, "Children"));
      for (int n = r.Range(4, 12); n > 0 && b.componentCount < kTargetComponents - 50; n--) {
        TKComponent* script = b.Make("TKExpression", ProjectBuilder::List(*inner, "Children"));
        AddScript(b, ProjectBuilder::List(*script, "Expression"), r.Range(8, 80), targets, libraries);
      }
    }
  }

  GeneratedProject project;
  project.componentCount = b.componentCount;
  project.payloadBytes = b.stringBytes + b.binaryBytes;
  try {
    // The filter is true for values that differ from their default. The strings and blobs held by
    // the builder must still be alive during this call.
    project.data = WriteProject(*app, [](const TKComponent& component, const TKProperty& property) {
      auto& mutableComponent = const_cast<TKComponent&>(component);
      return !IsDefaultValue(property, GetProperty(mutableComponent, property));
    });
  } catch (const ProjectWriteError& error) {
    Die(std::string("cannot write the project: ") + error.what());
  }
  return project;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* file = std::fopen(path.c_str(), "wb");
  // fclose is checked as well because buffered bytes may reach the disk only then, and a full disk
  // would show up there. An existing file at the path is replaced.
  if (!file || std::fwrite(data.data(), 1, data.size(), file) != data.size() || std::fclose(file) != 0)
    Die("cannot write " + path);
}

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Writing a copied byte to a volatile keeps the compiler from dropping the memcpy that
// TimeBaseline is there to time.
volatile uint8_t sink;

// The floor: the bytes into memory and copied once, which is all a loader that
// copied out strings and blobs without building anything would do.
double TimeBaseline(const std::string& path) {
  // The time covers opening, allocating, reading, copying and freeing.
  auto start = Clock::now();
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (file < 0 || fstat(file, &info) != 0) Die("cannot open " + path);
  size_t size = size_t(info.st_size);
  auto* bytes = static_cast<uint8_t*>(std::malloc(size));
  auto* copy = static_cast<uint8_t*>(std::malloc(size));
  if (!bytes || !copy) Die("out of memory");
  size_t done = 0;
  // read may deliver less than was asked for, so it is repeated from where it stopped. A result of
  // 0 before `size` bytes means the file became shorter, and ends the run instead of looping for
  // ever.
  while (done < size) {
    ssize_t got = read(file, bytes + done, size - done);
    if (got <= 0) Die("cannot read " + path);
    done += size_t(got);
  }
  close(file);
  std::memcpy(copy, bytes, size);
  sink = copy[size / 2];
  std::free(copy);
  std::free(bytes);
  return Milliseconds(Clock::now() - start);
}

// What LoadApplication does: file to tree, read in place; the tree keeps the file's memory.
TKComponent* LoadFile(const std::string& path) {
  // The stream and the reader both end with this function, while the returned tree lives on and
  // belongs to the caller.
  std::unique_ptr<TKInputStream> stream = TKInputStream::CreateFromFile(path);
  TKBinaryReader reader(*stream);
  return reader.Read();
}

double TimeLoad(const std::string& path, int expectedComponents) {
  auto start = Clock::now();
  TKComponent* root;
  try {
    root = LoadFile(path);
  } catch (const ProjectFormatError& error) {
    Die(std::string("cannot load the generated project: ") + error.what());
  }
  // The clock stops before the components are counted and the tree is deleted, so neither is part
  // of the load time.
  double elapsed = Milliseconds(Clock::now() - start);
  int count = 0;
  WalkTree(*root, [&](TKComponent&) { count++; });
  if (count != expectedComponents)
    Die("loaded " + std::to_string(count) + " components, wrote " + std::to_string(expectedComponents));
  delete root;
  return elapsed;
}

// Needs at least one value, which main ensures by raising runs to 1 or more.
double Best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// Takes a copy, as sorting must not disturb the caller's order. Seven values give the one at index
// 3; eight give the mean of those at 3 and 4.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// Returns the number from a line such as "VmHWM:   1234 kB", or -1 when the file cannot be opened
// or has no such field. The colon is required so that a field whose name merely begins the same
// does not match.
int64_t StatusKilobytes(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  int64_t value = -1;
  size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, field, length) == 0 && line[length] == ':')
      value = std::strtoll(line + length + 1, nullptr, 10);
  std::fclose(status);
  return value;
}

int64_t MallocInUse() {
  struct mallinfo2 info = mallinfo2();
  // glibc counts blocks it maps separately in hblkhd, not in uordblks. Large allocations usually
  // end up there, so leaving it out would miss much of a big project's memory.
  return int64_t(info.uordblks + info.hblkhd);
}

// Sent through a pipe as raw bytes, so it must stay trivially copyable: no strings, vectors or
// pointers. It is also far smaller than PIPE_BUF, so it is written in one piece.
struct ChildReport {
  int64_t rssBeforeKb = -1;
  int64_t peakKb = -1;
  int64_t heapGrowth = 0;  // heap in use after the load minus before
  int64_t keptBytes = 0;   // of which the project data the tree was read from in place
  int32_t components = 0;
  bool peakWasReset = false;
  bool failed = false;
};

// One load in a fresh child, so that nothing the parent touched counts.
ChildReport MeasureLoadInChild(const std::string& path) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) Die("pipe failed");
  pid_t child = fork();
  if (child < 0) Die("fork failed");
  if (child == 0) {
    close(pipeEnds[0]);
    ChildReport report;
    // Gives free heap pages back to the system before the starting level is read. Otherwise the
    // load could reuse inherited pages that are already resident, and its growth would look
    // smaller.
    malloc_trim(0);
    // "5" resets the peak resident size to the current one.
    int clear = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    report.peakWasReset = clear >= 0 && write(clear, "5", 1) == 1;
    if (clear >= 0) close(clear);
    report.rssBeforeKb = StatusKilobytes("VmRSS");
    int64_t heapBefore = MallocInUse();
    try {
      TKComponent* root = LoadFile(path);
      // The heap and the peak are read directly after the load, before the walk below, so that
      // only the load is measured. The tree is left to the end of the process.
      report.heapGrowth = MallocInUse() - heapBefore;
      report.keptBytes = int64_t(KeptProjectMemoryBytes());
      report.peakKb = StatusKilobytes("VmHWM");
      WalkTree(*root, [&](TKComponent&) { report.components++; });
    } catch (const ProjectFormatError&) {
      report.failed = true;
    }
    // _exit skips the stdio buffers inherited from the parent. With a normal exit, the project
    // line still buffered when output goes to a file or pipe would be printed twice.
    if (write(pipeEnds[1], &report, sizeof report) != ssize_t(sizeof report)) _exit(2);
    _exit(0);
  }
  // The parent's copy of the write end has to go, or the read below would wait for ever if the
  // child died without reporting. With it closed, read returns 0 and the load counts as failed.
  close(pipeEnds[1]);
  ChildReport report;
  if (read(pipeEnds[0], &report, sizeof report) != ssize_t(sizeof report)) report.failed = true;
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report.failed = true;
  if (!report.peakWasReset) {
    // Without the reset the child's peak includes what it inherited; the kernel's
    // figure for the waited child is then the best there is.
    struct rusage usage {};
    // RUSAGE_CHILDREN covers only children already waited for, so this must follow waitpid. Linux
    // gives ru_maxrss in kilobytes, the unit of peakKb.
    getrusage(RUSAGE_CHILDREN, &usage);
    report.peakKb = usage.ru_maxrss;
  }
  return report;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::string keepPath;
  for (int i = 1; i < argc; i++) {
    std::string argument = argv[i];
    if (argument == "--runs" && i + 1 < argc) {
      // Text that is not a number, zero and negative values all become 1, since the best and
      // median need at least one round.
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--keep" && i + 1 < argc) {
      keepPath = argv[++i];
    } else {
      std::fprintf(stderr, "Usage: %s [--runs N] [--keep FILE]\n", argv[0]);
      return 2;
    }
  }

  RegisterAllClasses();

  auto generateStart = Clock::now();
  GeneratedProject project = GenerateProject();
  std::string path = keepPath;
  if (path.empty()) {
    const char* directory = std::getenv("TMPDIR");
    // mkstemp overwrites the six X characters in the string's own buffer and creates the file, so
    // the name is taken at once. WriteFile then opens it again by name.
    path = std::string(directory && *directory ? directory : "/tmp") + "/voxa_load_bench_XXXXXX";
    int file = mkstemp(path.data());
    if (file < 0) Die("cannot create a temporary file");
    close(file);
  }
  WriteFile(path, project.data);
  const double fileBytes = double(project.data.size());
  // Swapping with an empty vector releases the buffer, which clear() would keep. Together with the
  // trim below, this makes the process small before it forks; the size was saved just above.
  std::vector<uint8_t>().swap(project.data);
  malloc_trim(0);
  std::printf("project: %.1f MB, %d components, %.1f MB of strings and blobs (generated in %.0f ms)\n", fileBytes / 1e6,
              project.componentCount, double(project.payloadBytes) / 1e6, Milliseconds(Clock::now() - generateStart));

  // Memory first, while this process is still small.
  ChildReport child = MeasureLoadInChild(path);
  if (child.failed || child.components != project.componentCount) Die("the load in the child failed");

  TimeBaseline(path);  // the file is in the page cache from here on
  std::vector<double> baselines, loads, ratios;
  // Baseline and load alternate, and each ratio uses the two times of one round, so a slow spell
  // of the machine tends to affect both. The median ratio printed below is therefore not the ratio
  // of the two medians.
  for (int i = 0; i < runs; i++) {
    baselines.push_back(TimeBaseline(path));
    loads.push_back(TimeLoad(path, project.componentCount));
    ratios.push_back(loads.back() / baselines.back());
  }

  std::printf("\ntime (best and median of %d; a ratio is of one round's load and baseline)\n", runs);
  std::printf("  baseline (read + one copy):   %8.2f / %8.2f ms\n", Best(baselines), Median(baselines));
  std::printf("  load (read + tree + fix-ups): %8.2f / %8.2f ms\n", Best(loads), Median(loads));
  std::printf("  load / baseline:              %8.2f / %8.2f   (goal: at most 1)\n", Best(ratios), Median(ratios));

  // Kilobytes of 1024 bytes turned into bytes: a growth of 48,000 kB is 49,152,000 bytes, about
  // 1.2 times a 41 MB file.
  const double peak = double(child.peakKb - child.rssBeforeKb) * 1024;
  // What the heap gained apart from the project data that stays in memory for the tree. 12 MB over
  // 60,000 components would print as 200 bytes each.
  const double tree = double(child.heapGrowth - child.keptBytes);
  std::printf("\nmemory of one load (child process%s)\n",
              child.peakWasReset ? "" : ", peak not reset: includes inherited pages");
  std::printf("  resident before load:       %8.1f MB\n", double(child.rssBeforeKb) / 1024);
  std::printf("  peak growth during load:    %8.1f MB = %.2f x file   (goal: at most 1.2)\n", peak / 1e6,
              peak / fileBytes);
  std::printf(
      "  heap kept after load:       %8.1f MB (project data kept %.1f MB, tree ~%.1f MB = %.0f bytes/component)\n",
      double(child.heapGrowth) / 1e6, double(child.keptBytes) / 1e6, tree / 1e6, tree / project.componentCount);
  // Near 1 when the load needs little at its peak beyond the file's bytes and the finished tree;
  // temporary copies push it up.
  std::printf("  peak / (file + tree):       %8.2f\n", peak / (fileBytes + tree));

  // Only the temporary file is removed; one named with --keep stays for later use.
  if (keepPath.empty()) std::remove(path.c_str());
  return 0;
}
