/*
 * Compiles the script text of a project's libraries and code lists into instruction components
 * inside the document. ProjectCompiler declares the variables and functions of all libraries,
 * compiles the library bodies, then the code lists, and last fills in the entry indices of calls,
 * so a call may come before its function's code. For a unit, CodeGenerator first resolves the
 * syntax tree, finding types and recording errors, and generates instructions only if that added
 * no error; address code takes a single pass. The passes share a type cache, and a Place holds
 * deferred code for reaching a value. Recorded errors are thrown together at the end.
 */
#include "tools/script_compiler.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/application.h"
#include "core/project_reader.h"
#include "scene/models.h"
#include "tools/script_syntax.h"
#include "vm/builtins.h"
#include "vm/codes.h"
#include "vm/commands.h"
#include "vm/expressions.h"
#include "vm/external_library.h"
#include "vm/variables.h"

namespace voxa {

// The exception text is the first message alone, and the complete list is in errors. front() can
// be read before list is moved from, because the base class is constructed before the member.
ScriptCompileError::ScriptCompileError(std::vector<std::string> list)
    : TextFormatError(list.empty() ? std::string() : list.front()), errors(std::move(list)) {}

namespace {

using script::BaseType;
using script::Expr;
using script::ExprKind;
using script::SourcePos;
using script::Stmt;
using script::StmtKind;
using script::TypeName;

// Booleans as project data and the text form store true.
constexpr uint8_t kTrue = 255;

// Thrown to abandon one statement after its error has been recorded (resolving).
struct StatementFailed {};

// A type as the compiler tracks it. For an array, base is the element type, and Is returns false
// for arrays, so a float array is neither a float nor a number. Byte describes how a value is
// stored; once loaded it is handled as an int, see ValueType.
struct Ty {
  BaseType base = BaseType::Void;
  int arrayDims = 0;                     // > 0: an array reference of `base` elements
  const TKComponentInfo* cls = nullptr;  // a component reference: its class, when known
  // A declared 'model': properties are looked up as a model's, but any component may be there.
  bool anyComponent = false;

  bool IsArray() const { return arrayDims > 0; }
  bool Is(BaseType type) const { return !IsArray() && base == type; }
  bool IsNumber() const { return Is(BaseType::Int) || Is(BaseType::Float) || Is(BaseType::Byte); }
  bool IsIntegral() const { return Is(BaseType::Int) || Is(BaseType::Byte); }
  bool IsVector() const { return Is(BaseType::Vec2) || Is(BaseType::Vec3) || Is(BaseType::Vec4); }
};

Ty Scalar(BaseType base, const TKComponentInfo* cls = nullptr) { return Ty{base, 0, cls}; }

// The type a 'model' variable, parameter, element or result is declared with.
Ty DeclaredModel() {
  // TModel supplies the properties that can be named, while anyComponent loosens the class checks:
  // Convertible lets any component be assigned to such a variable, so its class cannot be relied
  // on when it is later stored in a reference property or passed to playSound.
  Ty type = Scalar(BaseType::Model, GetInfoById(int(ClassId::TModel)));
  type.anyComponent = true;
  return type;
}

std::string TyText(const Ty& type) {
  std::string text = script::BaseTypeName(type.base);
  if (type.Is(BaseType::Model) && type.cls) text = std::string("component (") + type.cls->Name + ")";
  for (int i = 0; i < type.arrayDims; i++) text += "[]";
  return text;
}

// Void and anything else without a variable form gives None, which CallUser passes on as the
// return type of an extern function without a result.
VariableType VariableTypeOf(BaseType base) {
  switch (base) {
    case BaseType::Float:
      return VariableType::Float;
    case BaseType::Int:
      return VariableType::Integer;
    case BaseType::String:
      return VariableType::String;
    case BaseType::Model:
      return VariableType::Component;
    case BaseType::Byte:
      return VariableType::Byte;
    case BaseType::Mat4:
      return VariableType::Matrix;
    case BaseType::Vec2:
      return VariableType::Vector2;
    case BaseType::Vec3:
      return VariableType::Vector3;
    case BaseType::Vec4:
      return VariableType::Vector4;
    default:
      return VariableType::None;
  }
}

// The inverse of VariableTypeOf. The position in kBases is the numeric code, so the order must
// follow the VariableType codes, as kFields in VariablePlace must too. A code outside 0 to 8 gives
// no type, and ResolveComponent then reports an element type scripts cannot use.
std::optional<BaseType> BaseOfVariableType(int code) {
  static const BaseType kBases[] = {BaseType::Float, BaseType::Int,  BaseType::String, BaseType::Model, BaseType::Byte,
                                    BaseType::Mat4,  BaseType::Vec2, BaseType::Vec3,   BaseType::Vec4};
  if (code < 0 || code >= int(std::size(kBases))) return std::nullopt;
  return kBases[code];
}

// Everything that is not a vector or matrix counts as 1. PartPlace relies on this when it accepts
// counts from 2 to 4: a plain number is refused with 1 and a matrix with 16.
int FloatCount(BaseType base) {
  switch (base) {
    case BaseType::Vec2:
      return 2;
    case BaseType::Vec3:
      return 3;
    case BaseType::Vec4:
      return 4;
    case BaseType::Mat4:
      return 16;
    default:
      return 1;
  }
}

// Where a value lives and how it is read and written.
enum class Storage : uint8_t { Local, Cell32, Byte8, Pointer, Inline };

// A variable, property or element that can be read or written. address and component emit code
// when they are called, so building a Place emits nothing, and calling one twice emits its pushes
// twice, including any index expression in them. When setter is true, Store uses component and
// propId instead of the address, while Load still reads through address.
struct Place {
  Storage storage = Storage::Local;
  Ty type;
  int32_t local = 0;
  std::function<void()> address;    // memory: pushes the address
  std::function<void()> component;  // setter: pushes the component
  bool setter = false;
  int32_t propId = 0;
  bool readOnly = false;
  // A host's vector argument: assigning a whole vector copies into the host's memory.
  bool copiesIn = false;
  std::string what;
  // A ComponentRef property: the classes it may refer to.
  const TKProperty* reference = nullptr;
};

Place MakePlace(Storage storage, Ty type, int32_t local = 0) {
  Place place;
  place.storage = storage;
  place.type = type;
  place.local = local;
  return place;
}

// Edits between two names, a swap of neighbours counting as one; case is ignored.
size_t EditDistance(const std::string& a, const std::string& b) {
  auto same = [](char x, char y) { return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y)); };
  const size_t width = b.size() + 1;
  // Entry (i, j) is the distance between the first i characters of a and the first j of b, kept
  // row by row in one vector. The first column and row are the cost of removing or inserting all
  // the characters so far.
  std::vector<size_t> d((a.size() + 1) * width);
  for (size_t i = 0; i <= a.size(); i++) d[i * width] = i;
  for (size_t j = 0; j <= b.size(); j++) d[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    for (size_t j = 1; j <= b.size(); j++) {
      size_t best = std::min({d[(i - 1) * width + j] + 1, d[i * width + j - 1] + 1,
                              d[(i - 1) * width + j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      // Turning "Postiion" into "Position" costs 1 here, where two substitutions would cost 2.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        best = std::min(best, d[(i - 2) * width + j - 2] + 1);
      d[i * width + j] = best;
    }
  }
  return d[a.size() * width + b.size()];
}

// A candidate is accepted at a distance of up to a third of the name's length, and at least 1: a
// name of four letters allows one edit, one of nine allows three. The comparison is strict, so the
// first of several equally close candidates wins. Names that differ only in case are at distance
// 0, so "position" finds "Position".
std::string Suggestion(const std::string& name, const std::vector<std::string>& candidates) {
  std::string best;
  size_t bestDistance = std::max<size_t>(1, name.size() / 3) + 1;
  for (const std::string& candidate : candidates) {
    size_t distance = EditDistance(name, candidate);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  return best.empty() ? "" : " (did you mean '" + best + "'?)";
}

// Built-in argument kinds: f float, i int, s string, m model, a array, b binary
// property, M matrix, 3 vec3, r any component reference.
const char* BuiltinArguments(uint8_t id) {
  // Indexed by the built-in's id, with one letter per argument, so the length of the string is
  // also the argument count that CallType demands. An id past the end of the table counts as
  // taking no arguments, so a built-in added with a higher id needs an entry here or a test of its
  // own below.
  static const char* const kArguments[] = {
      "f",   "f",  "f", "f", "",   "f",  "f",  "f", "f",  "f",  "f",   "f",  "f",  "f",  "ff",  "ff",  "ff", "fff",
      "fff", "ff", "",  "f", "",   "ii", "ii", "i", "",   "s",  "ssi", "s",  "s",  "i",  "sii", "i",   "m",  "s",
      "",    "i",  "i", "i", "ba", "ba", "ai", "i", "ri", "MM", "M3",  "iM", "iM", "ff", "fff", "ffff"};
  if (id == kFloatToStringFunctionId) return "f";
  if (id == kKeyDownFunctionId) return "i";
  return id < std::size(kArguments) ? kArguments[id] : "";
}

// Kinds 'a' and 'b' do not come here, since the checking and emitting code treats them separately.
// 'm' and 'r' give a component type without a class, and '3' falls to the default.
Ty BuiltinArgumentType(char kind) {
  switch (kind) {
    case 'f':
      return Scalar(BaseType::Float);
    case 'i':
      return Scalar(BaseType::Int);
    case 's':
      return Scalar(BaseType::String);
    case 'm':
    case 'r':
      return Scalar(BaseType::Model);
    case 'M':
      return Scalar(BaseType::Mat4);
    default:
      return Scalar(BaseType::Vec3);
  }
}

// A result not listed here counts as void. Discard drops a value from the stack only for other
// types, so a built-in that does leave a value must be mapped, or its value would stay on the
// stack after a plain call statement.
Ty BuiltinResultType(BuiltinResult result) {
  switch (result) {
    case BuiltinResult::Float:
      return Scalar(BaseType::Float);
    case BuiltinResult::Int:
      return Scalar(BaseType::Int);
    case BuiltinResult::String:
      return Scalar(BaseType::String);
    case BuiltinResult::Model:
      return Scalar(BaseType::Model, GetInfoById(int(ClassId::TModel)));
    case BuiltinResult::Matrix:
      return Scalar(BaseType::Mat4);
    case BuiltinResult::Vector2:
      return Scalar(BaseType::Vec2);
    case BuiltinResult::Vector3:
      return Scalar(BaseType::Vec3);
    case BuiltinResult::Vector4:
      return Scalar(BaseType::Vec4);
    default:
      return Scalar(BaseType::Void);
  }
}

// The list in the class info is filled when the properties of an instance are first asked for, so
// a class without one gets a sample created and deleted at once. The returned reference is to the
// list held by the info, not by the sample.
const TKPropertyList& PropertiesOf(const TKComponentInfo* info) {
  if (!info->Properties) {
    TKComponent* sample = CreateComponent(info->ClassId, nullptr);
    GetProperties(*sample);
    delete sample;
  }
  return *info->Properties;
}

// A reference property names its target by C++ type, and this looks for the registered class of
// exactly that type. When none matches, the result is null and the class counts as unknown;
// PropertyPlace then looks members up as those of a TModel.
const TKComponentInfo* InfoOfType(const std::type_info* type) {
  if (!type) return nullptr;
  for (int id = 0; id < 256; id++)
    if (TKComponentInfo* info = GetInfoById(id); info && info->ClassType && *info->ClassType == *type) return info;
  return nullptr;
}

// A user function: source, where it lives, its entry once compiled.
struct FunctionInfo {
  // Points into a syntax tree that librarySources owns until the build ends. The address also
  // tells the accepted definition from a refused duplicate: CompileLibrary compares it before it
  // generates a body.
  const script::FunctionDecl* decl = nullptr;
  TKLibrary* library = nullptr;
  TKExternalLibrary* external = nullptr;
  int32_t entry = -1;
  std::string path;
};

// A jump target that can be used before its position is known. While target is -1, jumps leave a
// patch that will write their distance; CodeGenerator::Place sets the target, runs the patches and
// clears them. Jumps made after that compute their distance at once.
struct Label {
  int32_t target = -1;
  std::vector<std::function<void(int32_t)>> patches;
};

// Slot 0 of a frame holds the result and declared variables are numbered from 1 upward. Parameters
// and host arguments have negative indices, ending at -3 for the last one.
struct LocalVariable {
  int32_t index = 0;
  Ty type;
  bool isArray = false;
  bool isHostArgument = false;
};

// A component named in the source, and the code that pushes it.
struct ComponentRef {
  Ty type;
  std::function<void()> push;
  TKComponent* component = nullptr;  // null for the current model and other run-time values
};

struct SwitchCase {
  int32_t value;
  Label label;
};

// A switch enters itself here with a null continueLabel. That way break stops at the nearest loop
// or switch, while continue passes over switches to the nearest loop.
struct LoopTargets {
  Label* breakLabel = nullptr;
  Label* continueLabel = nullptr;
};

class ProjectCompiler;
struct ResultRule;

// One code list being generated: a function, a library initializer or a code list
// of a component.
class CodeGenerator {
 public:
  // A generator serves a single unit: a new one is made for each function, initializer and code
  // list, so the slots, scopes and cached types of one unit do not reach the next.
  CodeGenerator(ProjectCompiler& project, TKComponentList* list, std::string path, TKComponent* owner);

  void CompileFunction(const script::FunctionDecl& function, TKLibrary* library);
  // The library's initializer: its variables' initial values, then its init block.
  void CompileInitializer(const Stmt* block, const std::vector<std::pair<const Stmt*, TKComponent*>>& variables);
  void InitializeVariable(const Stmt& declaration, TKComponent& variable);
  void CompileCode(const script::CodeSource& code, const TKProperty& property);
  void CompileAddressCode(const script::CodeSource& code, const TKProperty& property);

 private:
  ProjectCompiler& project;
  TKComponentList* list;
  std::string path;
  TKComponent* owner;
  // Innermost scope last. FindLocal searches from the back, so an inner declaration hides an outer
  // one, and ResolveDeclaration refuses a second use of a name within the last scope alone.
  std::vector<std::unordered_map<std::string, LocalVariable>> scopes;
  std::vector<LoopTargets> loops;
  // Starts at 1 because slot 0 is the result. Leaving a block gives no slots back, so the value at
  // the end of generation is the frame's LocalCount.
  int32_t nextLocal = 1;
  int32_t parameterCount = 0;
  Ty resultType = Scalar(BaseType::Void);
  // Keyed by the address of the syntax node. The resolving pass fills it and generation reads it
  // back, for instance to choose between int and float before either operand is emitted. The tree
  // must therefore outlive the generator.
  std::unordered_map<const Expr*, Ty> typeCache;
  bool yieldsValue = false;
  bool isFunction = false;
  bool isHosted = false;  // argument cells stay for the next run: no value
  const ResultRule* resultRule = nullptr;
  Label* endLabel = nullptr;
  TExpStackFrame* frame = nullptr;
  // The position where a label was last placed. Together with lastReturnJump it tells PlaceEnd
  // whether the jump of a closing return can be removed.
  int32_t lastPlaced = -1;
  TExpJump* lastReturnJump = nullptr;
  SourcePos at;
  const std::string* sourcePath = nullptr;
  std::unordered_map<const TKComponent*, ProjectDocument::SourcePlace>* sources = nullptr;

  friend class ProjectCompiler;

  // Errors ----------------------------------------------------------------------
  [[noreturn]] void Fail(SourcePos pos, const std::string& message);

  // Emission --------------------------------------------------------------------
  int32_t Here() const { return list->Count; }
  template <class T>
  T* Add() {
    T* instruction = Create<T>(list);
    // The key is the instruction's address, so code that deletes an instruction must erase its
    // entry too, as PlaceEnd does.
    if (sources) (*sources)[instruction] = {sourcePath, at.line, at.column};
    return instruction;
  }
  // The source place instructions added now serve, for the whole of a scope.
  class PlaceScope {
   public:
    PlaceScope(CodeGenerator& generator, SourcePos pos) : generator(generator), saved(generator.at) {
      generator.at = pos;
    }
    // Restoring in the destructor also covers the case where StatementFailed unwinds through the
    // scope.
    ~PlaceScope() { generator.at = saved; }

   private:
    CodeGenerator& generator;
    SourcePos saved;
  };
  void Int(int32_t value) { Add<TExpConstantInt>()->Constant = value; }
  void Float(float value) { Add<TExpConstantFloat>()->Constant = value; }
  void FloatOp(FloatOperation kind) { Add<TExpOpBinaryFloat>()->Kind = uint8_t(kind); }
  void IntOp(IntOperation kind) { Add<TExpOpBinaryInt>()->Kind = uint8_t(kind); }
  void Misc(MiscKind kind) { Add<TExpMisc>()->Kind = uint8_t(kind); }
  void Convert(ConvertKind kind) { Add<TExpConvert>()->Kind = uint8_t(kind); }
  void Local(LocalAccess access, int32_t index) {
    auto* local = Add<TExpAccessLocal>();
    local->Access = uint8_t(access);
    local->Index = index;
  }
  void LoadComponent(TKComponent* component);
  // Expects a component on the stack and replaces it with the address of one of its properties:
  // the offset is pushed and then added.
  void PropertyAddress(int32_t propId) {
    Add<TExpLoadPropOffset>()->PropId = propId;
    Add<TExpAddToPointer>();
  }
  void AddOffset(int32_t bytes) {
    if (bytes == 0) return;
    Int(bytes);
    Add<TExpAddToPointer>();
  }
  void Jump(Label& label, JumpKind kind = JumpKind::Always, JumpOperand operand = JumpOperand::Float);
  void Place(Label& label);
  void PlaceEnd(Label& end);
  int32_t NewLocal() { return nextLocal++; }

  // Resolving: the first pass, which reports every error of the unit ----------------
  // Runs resolve and undoes what it declared; false when it reported an error.
  template <class Resolve>
  bool Resolved(Resolve resolve);
  void ResolveBlock(const std::vector<script::StmtPtr>& statements);
  void ResolveStatement(const Stmt& stmt);
  void ResolveStatementBody(const Stmt& stmt);
  void ResolveDeclaration(const Stmt& stmt);
  void ResolveLoop(const Stmt& stmt);
  void ResolveSwitch(const Stmt& stmt);
  void ResolveReturn(const Stmt& stmt);
  void CheckDiscard(const Expr& expr);
  void ResolveVariableInitializer(const Stmt& declaration, TKComponent& variable);
  ::voxa::Place LibraryVariablePlace(const Stmt& declaration, TKComponent& variable);
  Label resolvingLabel;  // stands for loop targets while resolving

  // Statements ------------------------------------------------------------------
  void Statement(const Stmt& stmt);
  void Block(const std::vector<script::StmtPtr>& statements);
  void Declaration(const Stmt& stmt);
  void If(const Stmt& stmt);
  void Loop(const Stmt& stmt);
  void Switch(const Stmt& stmt);
  std::vector<std::unique_ptr<SwitchCase>> CollectCases(const Stmt& stmt);
  void SwitchTable(std::vector<std::unique_ptr<SwitchCase>>& cases, Label& fallback, int64_t low, int64_t high);
  void CaseChain(std::vector<std::unique_ptr<SwitchCase>>& cases, Label& fallback);
  void Return(const Stmt& stmt);
  std::optional<int32_t> ConstantInt(const Expr& expr);

  // Expressions -----------------------------------------------------------------
  Ty Value(const Expr& expr);
  Ty ValueUncached(const Expr& expr);
  // The type an expression yields, found once without emitting code.
  Ty TypeOf(const Expr& expr);
  Ty TypeUncached(const Expr& expr);
  Ty BinaryType(const Expr& expr);
  Ty CallType(const Expr& expr);
  [[noreturn]] void UnknownFunction(const Expr& expr);
  Ty Operand(const Expr& expr);
  void CheckValueAs(const Expr& expr, const Ty& wanted, const std::string& context);
  ::voxa::Place CheckedPlace(const Expr& expr);
  void CheckCondition(const Expr& condition);
  void CheckComparison(const Expr& condition);
  Ty UnaryType(const Expr& expr);
  Ty ConditionalType(const Expr& expr);
  void CheckStringOperand(const Expr& expr);
  void CheckVectorArithmetic(const std::string& op, const Expr& left, const Expr& right, SourcePos pos);
  Ty CheckNumbers(const std::string& op, const Ty& l, const Ty& r, SourcePos pos, const std::string& shown,
                  const char* floatHint);
  Ty AssignType(const Expr& expr);
  void CheckBuiltinArgument(const Expr& argument, char kind, const std::string& context);
  std::optional<std::pair<ComponentRef, int32_t>> BinaryProperty(const Expr& argument);
  bool IsLengthMember(const Expr& expr);
  Ty ArrayLength(const Expr& array);
  Ty Print(const Expr& expr);
  Ty PlaySound(const Expr& expr);
  void CheckSound(const Expr& argument, const std::string& context);
  void EmitOperation(const std::string& op, bool isFloat);
  Ty VectorArithmetic(const std::string& op, const Expr& left, const Expr& right);
  void CompoundValue(const ::voxa::Place& target, const std::string& op, const Expr& right);
  void ValueAs(const Expr& expr, const Ty& wanted);
  void Coerce(const Ty& from, const Ty& to);
  bool Convertible(const Ty& from, const Ty& to) const;
  void Discard(const Expr& expr);
  void Branch(const Expr& condition, bool whenTrue, Label& target);
  void BranchOnValue(const Expr& condition, bool whenTrue, Label& target);
  Ty Binary(const Expr& expr);
  Ty Arithmetic(const std::string& op, const Expr& left, const Expr& right);
  Ty Concatenate(const Expr& left, const Expr& right);
  void StringOperand(const Expr& expr);
  void ArithmeticShiftRight();
  Ty Unary(const Expr& expr);
  Ty BooleanValue(const Expr& expr);
  Ty Conditional(const Expr& expr);
  Ty Cast(const Expr& expr);
  Ty Assign(const Expr& expr, bool wantValue);
  Ty Increment(const Expr& expr, bool wantValue);
  Ty Call(const Expr& expr);
  Ty CallBuiltin(const Expr& expr, const Builtin& builtin);
  Ty CallUser(const Expr& expr, const FunctionInfo& function);
  void BuiltinArgument(const Expr& argument, char kind);

  // Places ----------------------------------------------------------------------
  std::optional<::voxa::Place> FindPlace(const Expr& expr);
  ::voxa::Place PlaceOf(const Expr& expr);
  ::voxa::Place NamePlace(const Expr& expr);
  ::voxa::Place MemberPlace(const Expr& expr);
  ::voxa::Place IndexPlace(const Expr& expr);
  ::voxa::Place PropertyPlace(const Ty& componentType, std::function<void()> pushComponent, const Expr& member);
  ::voxa::Place VariablePlace(TKComponent& variable, std::function<void()> pushComponent, const std::string& name);
  ::voxa::Place ElementPlace(BaseType element, std::function<void()> address, const std::string& what);
  // The floats a vector place refers to, to be written in place.
  ::voxa::Place VectorMemoryPlace(const ::voxa::Place& vector);
  void FloatsAddress();
  std::optional<::voxa::Place> PartPlace(const Ty& type, std::function<void()> address, const std::string& part);
  Ty Load(const ::voxa::Place& place);
  void Store(const ::voxa::Place& place, SourcePos pos);
  // The engine follows a reference only to a component of its class: a value
  // known to be of another class is refused.
  void CheckReferenceClass(const ::voxa::Place& target, const Expr& value);
  std::optional<Ty> ComponentValue(const Expr& expr);
  std::optional<ComponentRef> ResolveComponent(const Expr& expr);
  TModel* EnclosingModel() const;
  const LocalVariable* FindLocal(const std::string& name) const;
  TKComponent* FindComponent(const std::string& name, std::function<void()>& push);
  std::vector<std::string> VisibleNames() const;
};

// The whole build: functions of every library, then every code list.
class ProjectCompiler {
 public:
  ProjectCompiler(ProjectDocument& document, const std::map<std::string, TKComponent*>& labels)
      : document(document), labels(labels) {}

  void Compile(const std::vector<ScriptSource>& sources);

  ProjectDocument& document;
  const std::map<std::string, TKComponent*>& labels;
  std::unordered_map<std::string, FunctionInfo> functions;
  std::vector<std::string> errors;
  // Calls whose entry index is filled in at the end of Compile. The pointers to FunctionInfo stay
  // good while more functions are declared, because std::unordered_map does not move its elements
  // when it grows.
  std::vector<std::pair<TExpUserFuncCall*, const FunctionInfo*>> callFixups;
  // One constant component per distinct text, so equal literals in any of the scripts share it.
  std::map<std::string, TKComponent*> stringConstants;
  std::map<std::string, TKExternalLibrary*> externalLibraries;
  std::unordered_map<const TKComponent*, std::string> labelOf;
  // Remembered answers of MayReferTo, which has to create a sample component to find one.
  std::map<std::pair<const TKProperty*, const TKComponentInfo*>, bool> referableClasses;
  // Variables declared at the top level of libraries, by name and by declaration.
  std::map<std::string, TKComponent*> libraryVariables;
  std::unordered_map<const Stmt*, TKComponent*> variableOfDeclaration;

  size_t errorsSeen = 0;  // also those past the limit
  void Error(const std::string& path, SourcePos pos, const std::string& message) {
    // Counted before the limit is applied. Resolved compares this counter, so a unit with errors
    // is still recognised as failed when the list of messages is already full; with errors.size()
    // it would go on to generate code.
    errorsSeen++;
    if (errors.size() < kMaxScriptErrors)
      errors.push_back(path + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": " + message);
  }
  TKComponentList* ConstantsList(const std::string& path, SourcePos pos);
  // Whether a component of class cls may be stored in the reference property.
  bool MayReferTo(const TKProperty& property, const TKComponentInfo& cls);
  TKComponent* StringConstant(const std::string& text, const std::string& path, SourcePos pos);
  void MarkStoredProperties(TKComponentList& code);
  // One unit, resolved and then generated. Generation meets no error in a unit that
  // resolved; should it meet one, its message stands and the unit is given up.
  template <class Generate>
  void Generating(Generate generate) {
    try {
      generate();
    } catch (const StatementFailed&) {
    }
  }

 private:
  // Owns the syntax trees that FunctionInfo::decl and variableOfDeclaration point into. The
  // entries are in the same order as the libraries list in Compile, which pairs the two by index.
  std::vector<std::unique_ptr<script::LibrarySource>> librarySources;

  void DeclareLibrary(const ScriptSource& source);
  void DeclareExtern(const script::FunctionDecl& function, const ScriptSource& source);
  void DeclareVariable(const Stmt& declaration, const ScriptSource& source);
  void InitializeAtLoad(TKLibrary& library);
  int32_t loadRefreshes = 0;
  TKComponent* CreateVariable(const TypeName& type, TKComponentList& list);
  void CompileLibrary(const ScriptSource& source, const script::LibrarySource& library);
  void CompileCodeList(const ScriptSource& source);
};

// CodeGenerator: errors and emission ----------------------------------------------

CodeGenerator::CodeGenerator(ProjectCompiler& project, TKComponentList* list, std::string path, TKComponent* owner)
    : project(project), list(list), path(std::move(path)), owner(owner) {
  // The path is kept by the document, because the sources of the instructions point at it after
  // this generator is gone. It is held through a unique_ptr, so its address does not change when
  // the vector grows.
  auto& paths = project.document.sourcePaths;
  paths.push_back(std::make_unique<std::string>(this->path));
  sourcePath = paths.back().get();
  sources = &project.document.instructionSources;
}

// Records the message and then leaves the current statement by exception. ResolveStatement catches
// it and goes on with the next statement, so one compile can report errors from several
// statements.
void CodeGenerator::Fail(SourcePos pos, const std::string& message) {
  project.Error(path, pos, message);
  throw StatementFailed{};
}

void CodeGenerator::LoadComponent(TKComponent* component) {
  // Project data can refer only to a component that carries an id, so a component that an
  // instruction points at is marked as well.
  Add<TExpLoadComponent>()->Component = component;
  project.document.MarkLabelled(*component);
}

// Distances count from the instruction after the jump: a jump at position 10 to a label at 15
// stores 4, and one back to 3 stores -8. If the label has no position yet, the same sum is left as
// a patch for Place to run.
void CodeGenerator::Jump(Label& label, JumpKind kind, JumpOperand operand) {
  auto* jump = Add<TExpJump>();
  jump->Kind = uint8_t(kind);
  jump->OperandType = kind == JumpKind::Always ? 0 : uint8_t(operand);
  int32_t at = Here() - 1;
  if (label.target >= 0)
    jump->Distance = label.target - at - 1;
  else
    label.patches.push_back([jump, at](int32_t target) { jump->Distance = target - at - 1; });
}

void CodeGenerator::Place(Label& label) {
  label.target = Here();
  lastPlaced = Here();
  for (auto& patch : label.patches) patch(label.target);
  label.patches.clear();
}

// Code lists and functions -----------------------------------------------------------

bool IsConstantTrue(const Expr* condition) {
  // A missing condition is that of a for without a test. Only a non-zero literal is recognised; a
  // named constant or a sum such as 1 + 1 is not, so a loop on one of those is taken to be able to
  // end through its test.
  if (!condition) return true;
  return (condition->kind == ExprKind::IntLiteral && condition->intValue != 0) ||
         (condition->kind == ExprKind::FloatLiteral && condition->floatValue != 0);
}

// A break that leaves this statement: not one of a loop or switch inside it.
bool BreaksOut(const Stmt& stmt) {
  if (stmt.kind == StmtKind::Break) return true;
  if (stmt.kind == StmtKind::While || stmt.kind == StmtKind::DoWhile || stmt.kind == StmtKind::For ||
      stmt.kind == StmtKind::Switch)
    return false;
  return std::any_of(stmt.body.begin(), stmt.body.end(), [](const auto& child) { return child && BreaksOut(*child); });
}

// The body is the last child in every kind of loop. A for keeps its first clause in body[0], which
// is why back() is used here, in ResolveLoop and in Loop.
bool LoopBodyBreaks(const Stmt& loop) { return BreaksOut(*loop.body.back()); }

bool CanCompleteNormally(const Stmt& stmt);

// Statements in order; a case label is reached from the switch whatever came before it.
bool SequenceCompletes(const std::vector<script::StmtPtr>& statements) {
  bool reachable = true;
  for (const auto& child : statements) {
    if (child->kind == StmtKind::Case || child->kind == StmtKind::Default)
      reachable = true;
    else if (reachable && !CanCompleteNormally(*child))
      reachable = false;
  }
  return reachable;
}

// Whether running the statement can go on to the statement after it.
bool CanCompleteNormally(const Stmt& stmt) {
  switch (stmt.kind) {
    case StmtKind::Return:
    case StmtKind::Break:
    case StmtKind::Continue:
      return false;
    case StmtKind::Block:
      return SequenceCompletes(stmt.body);
    case StmtKind::If:
      // Without an else the condition may fail and control goes on, so the answer is yes whatever
      // the branch does. With an else, one branch that completes is enough.
      return stmt.body.size() < 2 || CanCompleteNormally(*stmt.body[0]) || CanCompleteNormally(*stmt.body[1]);
    case StmtKind::While:
    case StmtKind::For:
      // "while (1) { return 2; }" cannot complete, so a function that must return a value may end
      // with it. With a break of its own in the body, or a test that is not a constant, it can.
      return !IsConstantTrue(stmt.expr.get()) || LoopBodyBreaks(stmt);
    case StmtKind::DoWhile:
      return (!IsConstantTrue(stmt.expr.get()) && CanCompleteNormally(*stmt.body.back())) || LoopBodyBreaks(stmt);
    case StmtKind::Switch: {
      const bool hasDefault = std::any_of(stmt.body.begin(), stmt.body.end(),
                                          [](const auto& child) { return child->kind == StmtKind::Default; });
      const bool breaks =
          std::any_of(stmt.body.begin(), stmt.body.end(), [](const auto& child) { return BreaksOut(*child); });
      // Control gets past a switch in three ways: no default catches the other values, a break
      // leaves it, or the last group of statements runs off the end.
      return !hasDefault || breaks || SequenceCompletes(stmt.body);
    }
    default:
      return true;
  }
}

void CodeGenerator::CompileFunction(const script::FunctionDecl& function, TKLibrary* library) {
  // The parameters get a scope of their own, outside the one that ResolveBlock and Block open for
  // the body. A variable declared in the body may therefore hide a parameter without being refused
  // as a second declaration.
  scopes.emplace_back();
  isFunction = true;
  parameterCount = int32_t(function.parameters.size());
  for (int32_t k = 0; k < parameterCount; k++) {
    const script::Parameter& parameter = function.parameters[size_t(k)];
    // Arguments lie below the frame. With two parameters the indices are -4 and -3, with three
    // they are -5, -4 and -3, so the last argument stays at -3 whatever the count.
    LocalVariable variable{k - parameterCount - 2, Scalar(parameter.type.base), false};
    if (parameter.type.base == BaseType::Model) variable.type = DeclaredModel();
    if (parameter.type.base == BaseType::Void) project.Error(path, parameter.pos, "a parameter cannot be void");
    if (!scopes.back().emplace(parameter.name, variable).second)
      project.Error(path, parameter.pos, "parameter '" + parameter.name + "' is declared twice");
  }
  resultType = Scalar(function.result.base);
  if (function.result.base == BaseType::Model) resultType = DeclaredModel();
  yieldsValue = function.result.base != BaseType::Void;
  bool resolved = Resolved([&] { ResolveBlock(function.body->body); });
  // Tested even when the body had errors, so that both kinds of message come out of one compile.
  // No code is generated for the function in either case.
  if (yieldsValue && CanCompleteNormally(*function.body)) {
    project.Error(path, function.body->end, "'" + function.name + "' can reach its end without returning a value");
    resolved = false;
  }
  if (!resolved) return;
  // The frame must be the function's first instruction: its position is the entry index that calls
  // use, and listings find the starts of functions by it. LocalCount can be set only after the
  // body, when the number of slots is known.
  frame = Add<TExpStackFrame>();
  Label end;
  endLabel = &end;
  Block(function.body->body);
  PlaceEnd(end);
  Misc(MiscKind::Nop);
  auto* ret = Add<TExpReturn>();
  ret->HasFrame = kTrue;
  ret->ReturnsValue = yieldsValue ? kTrue : 0;
  ret->ArgumentCount = parameterCount;
  ret->Library = library;
  frame->LocalCount = nextLocal;
}

void CodeGenerator::CompileInitializer(const Stmt* block,
                                       const std::vector<std::pair<const Stmt*, TKComponent*>>& variables) {
  // One scope serves the check and a second, empty one serves generation. Each initial value is
  // resolved in its own try, so a bad one does not hide errors in those after it or in the init
  // block.
  scopes.emplace_back();
  const bool resolved = Resolved([&] {
    for (const auto& [declaration, variable] : variables) {
      try {
        ResolveVariableInitializer(*declaration, *variable);
      } catch (const StatementFailed&) {
      }
    }
    if (block) ResolveBlock(block->body);
  });
  scopes.pop_back();
  if (!resolved) return;
  frame = Add<TExpStackFrame>();
  Label end;
  endLabel = &end;
  scopes.emplace_back();
  // Variables are set in declaration order and before the init block, so a later initial value and
  // the block itself can use the values set earlier.
  for (const auto& [declaration, variable] : variables) InitializeVariable(*declaration, *variable);
  if (block) Block(block->body);
  PlaceEnd(end);
  Misc(MiscKind::Nop);
  auto* ret = Add<TExpReturn>();
  ret->HasFrame = kTrue;
  frame->LocalCount = nextLocal;
}

// Looks into nested statements too, so a return with a value inside an if is enough. CompileCode
// asks before resolving, because ResolveReturn must already know whether the code yields a value.
bool ContainsValueReturn(const Stmt& stmt) {
  if (stmt.kind == StmtKind::Return && stmt.expr) return true;
  for (const auto& child : stmt.body)
    if (child && ContainsValueReturn(*child)) return true;
  return false;
}

::voxa::Place CodeGenerator::LibraryVariablePlace(const Stmt& declaration, TKComponent& variable) {
  TKComponent* component = &variable;
  return VariablePlace(
      variable, [this, component] { LoadComponent(component); }, declaration.name);
}

void CodeGenerator::ResolveVariableInitializer(const Stmt& declaration, TKComponent& variable) {
  if (!declaration.declType.dimensions.empty()) Fail(declaration.expr->pos, "an array cannot have an initializer");
  CheckValueAs(*declaration.expr, LibraryVariablePlace(declaration, variable).type,
               "the initializer of '" + declaration.name + "'");
}

void CodeGenerator::InitializeVariable(const Stmt& declaration, TKComponent& variable) {
  const ::voxa::Place place = LibraryVariablePlace(declaration, variable);
  // A memory store takes the address from below the value, so the address has to be pushed first.
  // Library variables are stored this way because their place is a property of a component, not a
  // local slot.
  place.address();
  ValueAs(*declaration.expr, place.type);
  Store(place, declaration.pos);
}

// Hosts that run a code list once per element push argument cells; the code sees
// them as parameters.
struct HostParameters {
  const char* className;
  const char* property;
  std::vector<std::pair<const char*, BaseType>> parameters;
};

// The order of the parameters decides their slots: for the bitmap expression X is at -5, Y at -4
// and Pixel at -3. The names are the ones scripts use and the types decide how the cells are read,
// so a row must agree with what its host pushes.
const std::vector<HostParameters>& HostTable() {
  static const std::vector<HostParameters> kHosts = {
      {"TBitmapExpression", "Expression", {{"X", BaseType::Float}, {"Y", BaseType::Float}, {"Pixel", BaseType::Vec4}}},
      {"TMeshExpression",
       "Expression",
       {{"Position", BaseType::Vec3},
        {"Normal", BaseType::Vec3},
        {"Color", BaseType::Vec4},
        {"TexCoord", BaseType::Vec2}}},
  };
  return kHosts;
}

// Code lists whose value the engine takes as one type only.
struct ResultRule {
  const char* className;
  const char* property;
  BaseType type;
  const char* hint;
};

const ResultRule* ResultRuleFor(const TKComponent& owner, const TKProperty& property) {
  static const ResultRule kRules[] = {
      {"TRenderText", "TextExpression", BaseType::String, " (a number goes in TextFloatExpression)"},
  };
  for (const ResultRule& rule : kRules)
    if (std::strcmp(GetInfo(owner)->Name, rule.className) == 0 && std::strcmp(property.Name, rule.property) == 0)
      return &rule;
  return nullptr;
}

std::string ResultRuleMessage(const ResultRule& rule, const std::string& found) {
  return std::string(rule.property) + " must yield a " + script::BaseTypeName(rule.type) + ", not " + found + rule.hint;
}

// Code lists the engine runs for the address of a float it then writes.
bool YieldsFloatAddress(const TKComponent& owner, const TKProperty& property) {
  return std::strcmp(GetInfo(owner)->Name, "TAnimatorSimple") == 0 && std::strcmp(property.Name, "Target") == 0;
}

void CodeGenerator::CompileAddressCode(const script::CodeSource& code, const TKProperty& property) {
  const std::string wanted = std::string(property.Name) + " names the float to change, such as Ship.Position.X";
  // The list cannot be empty at this point, because CompileCode returns earlier for code with
  // neither statements nor a value expression; front() depends on that.
  if (!code.valueExpression) {
    project.Error(path, code.statements.front()->pos, wanted);
    return;
  }
  frame = Add<TExpStackFrame>();
  scopes.emplace_back();
  try {
    const ExprKind kind = code.valueExpression->kind;
    if (kind != ExprKind::Name && kind != ExprKind::Member && kind != ExprKind::Index)
      Fail(code.valueExpression->pos, wanted);
    const ::voxa::Place place = PlaceOf(*code.valueExpression);
    // The target must be a float with an address: a float property, a vector part such as
    // Ship.Position.X or an array element. A local float would have a slot but no address, and an
    // int or byte is of the wrong type.
    if (!place.type.Is(BaseType::Float) || place.storage != Storage::Cell32)
      Fail(code.valueExpression->pos, wanted + ", not " + TyText(place.type));
    // What goes into the result slot is the address itself, not the float found there; no load is
    // emitted.
    place.address();
    Local(LocalAccess::Store, 0);
  } catch (const StatementFailed&) {
    return;
  }
  auto* ret = Add<TExpReturn>();
  ret->HasFrame = kTrue;
  ret->ReturnsValue = kTrue;
  frame->LocalCount = nextLocal;
}

void CodeGenerator::CompileCode(const script::CodeSource& code, const TKProperty& property) {
  // Nothing to run stays an empty list, which runs nothing (and as a condition counts as true).
  if (code.statements.empty() && !code.valueExpression) return;
  if (YieldsFloatAddress(*owner, property)) {
    CompileAddressCode(code, property);
    return;
  }
  scopes.emplace_back();
  for (const HostParameters& host : HostTable()) {
    if (std::strcmp(GetInfo(*owner)->Name, host.className) != 0 || std::strcmp(property.Name, host.property) != 0)
      continue;
    const int32_t count = int32_t(host.parameters.size());
    for (int32_t k = 0; k < count; k++) {
      const auto& [name, base] = host.parameters[size_t(k)];
      scopes.back().emplace(name, LocalVariable{k - count - 2, Scalar(base), false, true});
    }
    isHosted = true;
  }
  // Settled before anything is resolved, since ResolveReturn refuses a value when yieldsValue is
  // false. A return deep inside a loop therefore makes the whole list one that yields a value.
  for (const auto& stmt : code.statements)
    if (ContainsValueReturn(*stmt)) yieldsValue = true;
  // A lone call of a function without a value ("tick()") is a statement.
  bool voidCall = false;
  try {
    voidCall = code.valueExpression && code.valueExpression->kind == ExprKind::Call &&
               TypeOf(*code.valueExpression).Is(BaseType::Void);
  } catch (const StatementFailed&) {
    return;
  }
  if (code.valueExpression && !voidCall) yieldsValue = true;
  if (isHosted && yieldsValue) {
    project.Error(path, code.valueExpression ? code.valueExpression->pos : SourcePos{},
                  "per-element code hands its results back through its parameters and returns no value");
    return;
  }
  // Float is the starting point for a list that yields a value: an int result is converted to it,
  // while a string, vector or component replaces it with its own type. A function differs in that
  // its result type is declared.
  resultType = Scalar(yieldsValue ? BaseType::Float : BaseType::Void);
  resultRule = ResultRuleFor(*owner, property);
  if (resultRule) {
    if (!yieldsValue) {
      const SourcePos pos = code.valueExpression      ? code.valueExpression->pos
                            : code.statements.empty() ? SourcePos{}
                                                      : code.statements.front()->pos;
      project.Error(path, pos, ResultRuleMessage(*resultRule, "nothing"));
      return;
    }
    // With a rule the type is fixed, and the guards on resultRule in ResolveReturn and Return keep
    // the returned values from replacing it.
    resultType = Scalar(resultRule->type);
  }
  const bool resolved = Resolved([&] {
    if (code.valueExpression && !voidCall) {
      try {
        const Ty type = Operand(*code.valueExpression);
        if (resultRule && !type.Is(resultRule->type))
          Fail(code.valueExpression->pos, ResultRuleMessage(*resultRule, TyText(type)));
      } catch (const StatementFailed&) {
      }
    }
    ResolveBlock(code.statements);
  });
  if (!resolved) return;
  frame = Add<TExpStackFrame>();
  Label end;
  endLabel = &end;
  if (voidCall) Discard(*code.valueExpression);
  if (code.valueExpression && !voidCall) {
    const Ty type = Value(*code.valueExpression);
    // A number is brought to the result type, so an int expression leaves a float in slot 0. Any
    // other value is stored as it is and decides the type for returns that follow.
    if (type.IsNumber())
      Coerce(type, resultType);
    else
      resultType = type;
    Local(LocalAccess::Store, 0);
  }
  Block(code.statements);
  PlaceEnd(end);
  Misc(MiscKind::Nop);
  auto* ret = Add<TExpReturn>();
  ret->HasFrame = kTrue;
  ret->ReturnsValue = yieldsValue ? kTrue : 0;
  frame->LocalCount = nextLocal;
}

// Used by both passes, so that a name has the same type in each. The resolving pass gives index 0,
// since no code reads the slot there.
LocalVariable DeclaredLocal(const Stmt& stmt, int32_t index) {
  const TypeName& type = stmt.declType;
  LocalVariable variable{index, Scalar(type.base), !type.dimensions.empty()};
  if (type.base == BaseType::Model) variable.type = DeclaredModel();
  if (variable.isArray) variable.type.arrayDims = int(type.dimensions.size());
  return variable;
}

// Resolving statements ----------------------------------------------------------------

template <class Resolve>
bool CodeGenerator::Resolved(Resolve resolve) {
  // Failures are caught statement by statement and do not reach this point, so success is judged
  // by whether the error count moved. The slot counter and the result type are put back because
  // generation declares the variables and meets the returns a second time.
  const size_t errorCount = project.errorsSeen;
  const int32_t savedLocal = nextLocal;
  const Ty savedResult = resultType;
  resolve();
  nextLocal = savedLocal;
  resultType = savedResult;
  return project.errorsSeen == errorCount;
}

void CodeGenerator::ResolveBlock(const std::vector<script::StmtPtr>& statements) {
  scopes.emplace_back();
  for (const auto& stmt : statements) ResolveStatement(*stmt);
  scopes.pop_back();
}

void CodeGenerator::ResolveStatement(const Stmt& stmt) {
  // The message was recorded when the exception was thrown, so there is nothing left to do but go
  // on with the next statement.
  try {
    ResolveStatementBody(stmt);
  } catch (const StatementFailed&) {
  }
}

void CodeGenerator::CheckDiscard(const Expr& expr) {
  // These three may stand alone without yielding a value, so their type is found with TypeOf;
  // Operand would refuse a call of a void function. Other expressions go through Operand.
  if (expr.kind == ExprKind::Assign || expr.kind == ExprKind::Increment || expr.kind == ExprKind::Call)
    TypeOf(expr);
  else
    Operand(expr);
}

void CodeGenerator::ResolveStatementBody(const Stmt& stmt) {
  switch (stmt.kind) {
    case StmtKind::Expression:
      CheckDiscard(*stmt.expr);
      break;
    case StmtKind::Declaration:
      ResolveDeclaration(stmt);
      break;
    case StmtKind::Block:
      // A block named "group" opens no scope, so what is declared in it stays visible to the
      // statements that follow. The generating pass makes the same distinction, and the two must
      // agree.
      if (stmt.name == "group")
        for (const auto& child : stmt.body) ResolveStatement(*child);
      else
        ResolveBlock(stmt.body);
      break;
    case StmtKind::If:
      CheckCondition(*stmt.expr);
      for (const auto& branch : stmt.body) ResolveStatement(*branch);
      break;
    case StmtKind::While:
    case StmtKind::DoWhile:
    case StmtKind::For:
      ResolveLoop(stmt);
      break;
    case StmtKind::Switch:
      ResolveSwitch(stmt);
      break;
    case StmtKind::Case:
    case StmtKind::Default:
      // ResolveSwitch handles the labels that are its direct children and does not pass them on,
      // so a label that arrives here has no switch immediately around it.
      Fail(stmt.pos, "'case' outside a switch");
    case StmtKind::Break:
      if (loops.empty() || !loops.back().breakLabel) Fail(stmt.pos, "'break' outside a loop or switch");
      break;
    case StmtKind::Continue:
      if (std::none_of(loops.begin(), loops.end(), [](const LoopTargets& t) { return t.continueLabel; }))
        Fail(stmt.pos, "'continue' outside a loop");
      break;
    case StmtKind::Return:
      ResolveReturn(stmt);
      break;
    case StmtKind::Empty:
      break;
  }
}

void CodeGenerator::ResolveDeclaration(const Stmt& stmt) {
  if (stmt.declType.base == BaseType::Void) Fail(stmt.pos, "a variable cannot be void");
  if (scopes.back().count(stmt.name)) Fail(stmt.pos, "'" + stmt.name + "' is already declared in this block");
  const LocalVariable variable = DeclaredLocal(stmt, 0);
  if (variable.isArray && stmt.expr) Fail(stmt.expr->pos, "an array cannot have an initializer");
  // The initial value is checked before the name is entered in the scope, so in "int x = x;" the
  // second x is an outer one. Declaration keeps the same order when it emits.
  if (!variable.isArray && stmt.expr) CheckValueAs(*stmt.expr, variable.type, "the initializer of '" + stmt.name + "'");
  scopes.back().emplace(stmt.name, variable);
}

void CodeGenerator::ResolveLoop(const Stmt& stmt) {
  scopes.emplace_back();
  if (stmt.kind == StmtKind::For) ResolveStatement(*stmt.body[0]);
  loops.push_back({&resolvingLabel, &resolvingLabel});
  ResolveStatement(*stmt.body.back());
  loops.pop_back();
  // The step and the condition each have their own try, so an error in one does not keep the other
  // from being checked. Both still see a variable declared in the first clause, since its scope is
  // closed afterwards.
  try {
    if (stmt.step) CheckDiscard(*stmt.step);
  } catch (const StatementFailed&) {
  }
  try {
    if (stmt.expr) CheckCondition(*stmt.expr);
  } catch (const StatementFailed&) {
  }
  scopes.pop_back();
}

void CodeGenerator::ResolveSwitch(const Stmt& stmt) {
  const Ty type = Operand(*stmt.expr);
  if (!type.IsIntegral()) Fail(stmt.expr->pos, "switch needs an int value, not " + TyText(type));
  // Called here for its checks: a case that is not constant, a repeated value or a second default
  // ends the switch with an error. Switch calls it again for the cases it will generate.
  CollectCases(stmt);
  loops.push_back({&resolvingLabel, nullptr});
  // All the cases share one scope, so a variable declared under one case is known under the next,
  // and the same name cannot be declared in both unless they have blocks of their own.
  scopes.emplace_back();
  for (const auto& child : stmt.body)
    if (child->kind != StmtKind::Case && child->kind != StmtKind::Default) ResolveStatement(*child);
  scopes.pop_back();
  loops.pop_back();
}

void CodeGenerator::ResolveReturn(const Stmt& stmt) {
  if (!stmt.expr) {
    if (yieldsValue && !resultType.Is(BaseType::Float))
      Fail(stmt.pos, "return needs a " + TyText(resultType) + " value");
    return;
  }
  if (!yieldsValue) Fail(stmt.expr->pos, "this code returns no value");
  const Ty type = Operand(*stmt.expr);
  if (resultRule && !type.Is(resultRule->type)) Fail(stmt.expr->pos, ResultRuleMessage(*resultRule, TyText(type)));
  // Code lists have no declared result, so a value that is not a number sets the type here and
  // numbers leave it alone. Functions and lists with a rule skip this and are held to their type
  // by the test below.
  if (!isFunction && !resultRule && !type.IsNumber()) resultType = type;
  if (!Convertible(type, resultType))
    Fail(stmt.expr->pos, "the returned value must be " + TyText(resultType) + ", not " + TyText(type));
}

// Statements -------------------------------------------------------------------------

void CodeGenerator::Block(const std::vector<script::StmtPtr>& statements) {
  scopes.emplace_back();
  for (const auto& stmt : statements) Statement(*stmt);
  scopes.pop_back();
}

void CodeGenerator::Statement(const Stmt& stmt) {
  PlaceScope place(*this, stmt.pos);
  switch (stmt.kind) {
    case StmtKind::Expression:
      Discard(*stmt.expr);
      break;
    case StmtKind::Declaration:
      Declaration(stmt);
      break;
    case StmtKind::Block:
      if (stmt.name == "group")
        for (const auto& child : stmt.body) Statement(*child);
      else
        Block(stmt.body);
      break;
    case StmtKind::If:
      If(stmt);
      break;
    case StmtKind::While:
    case StmtKind::DoWhile:
    case StmtKind::For:
      Loop(stmt);
      break;
    case StmtKind::Switch:
      Switch(stmt);
      break;
    case StmtKind::Case:
    case StmtKind::Default:
      break;
    case StmtKind::Break:
      Jump(*loops.back().breakLabel);
      break;
    case StmtKind::Continue: {
      // Searching from the innermost entry passes over switches, whose continueLabel is null. The
      // result is used without a test because the resolving pass has already refused a continue
      // with no loop around it.
      auto loop = std::find_if(loops.rbegin(), loops.rend(), [](const LoopTargets& t) { return t.continueLabel; });
      Jump(*loop->continueLabel);
      break;
    }
    case StmtKind::Return:
      Return(stmt);
      break;
    case StmtKind::Empty:
      break;
  }
}

void CodeGenerator::Declaration(const Stmt& stmt) {
  const TypeName& type = stmt.declType;
  const LocalVariable variable = DeclaredLocal(stmt, NewLocal());
  if (variable.isArray) {
    // Dimensions holds the number of dimensions less one: for "int a[4][3]" it is 1, with Size1 4
    // and Size2 3. There are three size fields, so three dimensions are the limit. The instruction
    // creates the array each time the declaration runs.
    auto* init = Add<TExpInitLocalArray>();
    init->LocalIndex = variable.index;
    init->Dimensions = uint8_t(type.dimensions.size() - 1);
    init->ElementType = uint8_t(VariableTypeOf(type.base));
    int32_t* sizes[] = {&init->Size1, &init->Size2, &init->Size3};
    for (size_t i = 0; i < type.dimensions.size(); i++) *sizes[i] = type.dimensions[i];
  } else if (stmt.expr) {
    ValueAs(*stmt.expr, variable.type);
    Local(LocalAccess::Store, variable.index);
  } else if (variable.type.Is(BaseType::Mat4)) {
    // A matrix is a 4 x 4 float array, as the matrix built-ins make them.
    auto* init = Add<TExpInitLocalArray>();
    init->LocalIndex = variable.index;
    init->Dimensions = 1;
    init->ElementType = uint8_t(VariableType::Float);
    init->Size1 = 4;
    init->Size2 = 4;
  } else if (variable.type.IsVector()) {
    // A fresh zero vector, so that its parts can be written at once.
    for (int i = 0; i < FloatCount(type.base); i++) Float(0);
    // The ids follow the number of floats: 49 for two, 50 for three and 51 for four.
    // VectorArithmetic picks them with the same sum, so renumbering these built-ins affects both
    // places.
    Add<TExpMat4FuncCall>()->FunctionId = uint8_t(49 + FloatCount(type.base) - 2);
    Local(LocalAccess::Store, variable.index);
  }
  scopes.back().emplace(stmt.name, variable);
}

// The condition jumps to otherwise when it is false. Without an else no jump to end is emitted,
// and both labels fall on the position after the statement.
void CodeGenerator::If(const Stmt& stmt) {
  Label otherwise, end;
  Branch(*stmt.expr, false, otherwise);
  Statement(*stmt.body[0]);
  if (stmt.body.size() > 1) Jump(end);
  Place(otherwise);
  if (stmt.body.size() > 1) Statement(*stmt.body[1]);
  Place(end);
}

// The order laid out is: first clause, jump to test, top, body, next, step, test, conditional jump
// to top, end. A continue goes to next, so the step still runs before the test. A do-while leaves
// out the first jump and so runs its body once before testing, and a loop without a condition
// jumps back unconditionally.
void CodeGenerator::Loop(const Stmt& stmt) {
  Label top, next, end, test;
  scopes.emplace_back();
  if (stmt.kind == StmtKind::For) Statement(*stmt.body[0]);
  const Stmt& body = *stmt.body.back();
  // The test sits at the bottom, so each iteration takes one conditional jump.
  if (stmt.kind != StmtKind::DoWhile) Jump(test);
  Place(top);
  loops.push_back({&end, &next});
  Statement(body);
  loops.pop_back();
  Place(next);
  if (stmt.step) Discard(*stmt.step);
  Place(test);
  if (stmt.expr)
    Branch(*stmt.expr, true, top);
  else
    Jump(top);
  Place(end);
  scopes.pop_back();
}

// Sees a literal and a minus sign before one, nothing else; ConstantInt goes further and follows
// named constants. The negation is done on unsigned values, where the lowest int wraps to itself
// instead of overflowing.
std::optional<int32_t> IntLiteral(const Expr& expr) {
  if (expr.kind == ExprKind::IntLiteral) return expr.intValue;
  if (expr.kind == ExprKind::Unary && expr.text == "-" && expr.operands[0]->kind == ExprKind::IntLiteral)
    return int32_t(0u - uint32_t(expr.operands[0]->intValue));
  return std::nullopt;
}

std::optional<int32_t> CodeGenerator::ConstantInt(const Expr& expr) {
  if (expr.kind == ExprKind::IntLiteral) return expr.intValue;
  if (expr.kind == ExprKind::Unary && expr.text == "-") {
    if (auto inner = ConstantInt(*expr.operands[0])) return int32_t(0u - uint32_t(*inner));
  }
  // A name counts as constant when it is a TDefineConstant holding an int or a byte. A
  // TDefineVariable is not accepted, since its value may change while the case values are fixed at
  // compile time.
  if (expr.kind == ExprKind::Name) {
    std::function<void()> push;
    if (TKComponent* component = FindComponent(expr.text, push);
        component && component->GetClassId() == ClassId::TDefineConstant) {
      auto* constant = static_cast<TDefineConstant*>(component);
      if (constant->VariableType == uint8_t(VariableType::Integer)) return constant->IntValue;
      if (constant->VariableType == uint8_t(VariableType::Byte)) return constant->ByteValue;
    }
  }
  return std::nullopt;
}

// Returns the cases in source order, without the default. Switch depends on that order when it
// places the labels one after another. ConstantInt resolves names, so a value written as a literal
// and the same value given by a named constant are recognised as duplicates.
std::vector<std::unique_ptr<SwitchCase>> CodeGenerator::CollectCases(const Stmt& stmt) {
  std::vector<std::unique_ptr<SwitchCase>> cases;
  bool hasDefault = false;
  for (const auto& child : stmt.body) {
    if (child->kind == StmtKind::Default) {
      if (hasDefault) Fail(child->pos, "a switch has one default");
      hasDefault = true;
    } else if (child->kind == StmtKind::Case) {
      std::optional<int32_t> value = ConstantInt(*child->expr);
      if (!value) Fail(child->expr->pos, "a case needs a constant int");
      for (const auto& other : cases)
        if (other->value == *value) Fail(child->pos, "case " + std::to_string(*value) + " appears twice");
      cases.push_back(std::make_unique<SwitchCase>(SwitchCase{*value, {}}));
    }
  }
  return cases;
}

// One table jump; values without a case go where the default goes.
void CodeGenerator::SwitchTable(std::vector<std::unique_ptr<SwitchCase>>& cases, Label& fallback, int64_t low,
                                int64_t high) {
  auto* table = Add<TExpSwitchTable>();
  const int32_t at = Here() - 1;
  table->LowValue = int32_t(low);
  table->HighValue = int32_t(high);
  // Cases 2, 3 and 5 make a table of four slots for the values 2 to 5. Slots 0, 1 and 3 lead to
  // their cases, and slot 2, the value 4, leads to the fallback.
  const size_t count = size_t(high - low + 1);
  table->Distances.Size = int32_t(count * 4);
  table->Distances.Data = AllocateProjectMemory(count * 4);
  for (size_t slot = 0; slot < count; slot++) {
    auto match =
        std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c->value == low + int64_t(slot); });
    Label& target = match != cases.end() ? (*match)->label : fallback;
    // The labels are placed later, so each slot is filled by a patch when its label gets a
    // position. Distances count from the instruction after the table, as they do for jumps.
    target.patches.push_back([table, slot, at](int32_t where) {
      const int32_t distance = where - at - 1;
      std::memcpy(table->Distances.Data + slot * 4, &distance, 4);
    });
  }
  fallback.patches.push_back([table, at](int32_t where) { table->DefaultDistance = where - at - 1; });
}

// The selector arrives on the stack and is needed once per case, so it is kept in a local and
// loaded again for each comparison. Cases are tried in source order, and the closing jump takes
// values that match none.
void CodeGenerator::CaseChain(std::vector<std::unique_ptr<SwitchCase>>& cases, Label& fallback) {
  const int32_t selector = NewLocal();
  Local(LocalAccess::Store, selector);
  for (const auto& c : cases) {
    Local(LocalAccess::Load, selector);
    Int(c->value);
    Jump(c->label, JumpKind::Equal, JumpOperand::Int);
  }
  Jump(fallback);
}

void CodeGenerator::Switch(const Stmt& stmt) {
  Value(*stmt.expr);
  std::vector<std::unique_ptr<SwitchCase>> cases = CollectCases(stmt);
  const bool hasDefault = std::any_of(stmt.body.begin(), stmt.body.end(),
                                      [](const auto& child) { return child->kind == StmtKind::Default; });
  Label defaultLabel, end;
  // Values without a case go to the default where there is one and past the switch otherwise.
  Label& fallback = hasDefault ? defaultLabel : end;
  // 64-bit, so that the span between the lowest and highest int cannot overflow. With no cases
  // these start values remain, and the test of the count below keeps them out of the subtraction.
  int64_t low = INT64_MAX, high = INT64_MIN;
  for (const auto& c : cases) {
    low = std::min<int64_t>(low, c->value);
    high = std::max<int64_t>(high, c->value);
  }
  // A table needs three or more cases and a span of at most twice their number plus four. Cases 1,
  // 5 and 9 span 9 values against a limit of 10 and get a table; 1, 5 and 20 span 20 and get a
  // chain of comparisons.
  if (cases.size() >= 3 && high - low + 1 <= int64_t(cases.size()) * 2 + 4)
    SwitchTable(cases, fallback, low, high);
  else
    CaseChain(cases, fallback);
  loops.push_back({&end, nullptr});
  scopes.emplace_back();
  size_t caseIndex = 0;
  // Labels are placed among the statements in source order, so a case that does not end in a break
  // runs on into the next one.
  for (const auto& child : stmt.body) {
    if (child->kind == StmtKind::Case)
      Place(cases[caseIndex++]->label);
    else if (child->kind == StmtKind::Default)
      Place(defaultLabel);
    else
      Statement(*child);
  }
  scopes.pop_back();
  loops.pop_back();
  Place(end);
}

void CodeGenerator::Return(const Stmt& stmt) {
  if (stmt.expr) {
    // The value goes to slot 0, where the closing TExpReturn finds it, and control jumps to the
    // common end. A list without a rule adopts the type of a value that is not a number, as the
    // resolving pass did.
    Ty type = Value(*stmt.expr);
    if (!isFunction && !resultRule && !type.IsNumber()) resultType = type;
    Coerce(type, resultType);
    Local(LocalAccess::Store, 0);
  }
  Jump(*endLabel);
  lastReturnJump = static_cast<TExpJump*>(list->At(Here() - 1));
}

// A return that ends the body needs no jump to the end, unless something jumps to
// the position after it.
void CodeGenerator::PlaceEnd(Label& end) {
  // If another label is placed at this position, the jump has to stay: removing it would shift the
  // position that other jumps already lead to. After "if (a) return 1;" the labels of the if stand
  // here, so the jump is kept. The patch popped is the last one added to end, which is that of
  // this very jump, and its source entry goes before the instruction is deleted.
  if (Here() > 0 && list->At(Here() - 1) == lastReturnJump && lastPlaced != Here() && !end.patches.empty()) {
    end.patches.pop_back();
    if (sources) sources->erase(lastReturnJump);
    delete lastReturnJump;
  }
  Place(end);
}

// Expressions ------------------------------------------------------------------------

bool CodeGenerator::Convertible(const Ty& from, const Ty& to) const {
  // Numbers convert into one another, and any component converts to any other; classes are looked
  // at separately, in CheckReferenceClass. Arrays go only with arrays of the same element type,
  // and for the rest the base types must be equal.
  if (from.IsNumber() && to.IsNumber()) return true;
  if (from.IsArray() || to.IsArray()) return from.IsArray() && to.IsArray() && from.base == to.base;
  if (from.base == BaseType::Model && to.base == BaseType::Model) return true;
  return from.base == to.base;
}

// Emits code for the pairs that differ on the stack and nothing for the others, acting on the
// value on top. An int that becomes a byte is masked: 300 becomes 44 and -1 becomes 255.
// Convertible must have accepted the pair, since there is no check here.
void CodeGenerator::Coerce(const Ty& from, const Ty& to) {
  if (from.Is(BaseType::Float) && to.IsIntegral()) Convert(ConvertKind::FloatToInt);
  if (from.IsIntegral() && to.Is(BaseType::Float)) Convert(ConvertKind::IntToFloat);
  if (from.Is(BaseType::Int) && to.Is(BaseType::Byte)) {
    Int(255);
    IntOp(IntOperation::And);
  }
}

// An int literal where a float is wanted becomes a float constant, which saves a conversion at run
// time: in "x * 2" with a float x, 2.0 is pushed. The cache still records int, the literal's own
// type.
void CodeGenerator::ValueAs(const Expr& expr, const Ty& wanted) {
  if (wanted.Is(BaseType::Float)) {
    if (std::optional<int32_t> constant = IntLiteral(expr)) {
      Float(float(*constant));
      typeCache[&expr] = Scalar(BaseType::Int);
      return;
    }
  }
  Coerce(Value(expr), wanted);
}

// Must leave the stack as it found it. Assignments and increments are told not to leave a value, a
// call's result is dropped unless the function is void, and anything else is evaluated for its
// effects and dropped.
void CodeGenerator::Discard(const Expr& expr) {
  switch (expr.kind) {
    case ExprKind::Assign:
      Assign(expr, false);
      return;
    case ExprKind::Increment:
      Increment(expr, false);
      return;
    case ExprKind::Call:
      if (!Call(expr).Is(BaseType::Void)) Misc(MiscKind::Drop);
      return;
    default:
      Value(expr);
      Misc(MiscKind::Drop);
  }
}

Ty CodeGenerator::Value(const Expr& expr) {
  PlaceScope place(*this, expr.pos);
  Ty type = ValueUncached(expr);
  typeCache[&expr] = type;
  return type;
}

bool IsComparison(const std::string& op) {
  return op == "<" || op == "<=" || op == ">" || op == ">=" || op == "==" || op == "!=";
}

Ty CodeGenerator::TypeOf(const Expr& expr) {
  if (auto found = typeCache.find(&expr); found != typeCache.end()) return found->second;
  Ty type = TypeUncached(expr);
  typeCache[&expr] = type;
  return type;
}

// Two bytes, or a byte and an int, give int; one float on either side makes the result float.
Ty Promoted(const Ty& left, const Ty& right) {
  return Scalar(left.Is(BaseType::Float) || right.Is(BaseType::Float) ? BaseType::Float : BaseType::Int);
}

// Loading a byte leaves an int on the stack, so as a value a byte has type int; the byte type
// matters again when something is stored.
Ty ValueType(Ty type) { return type.Is(BaseType::Byte) ? Scalar(BaseType::Int) : type; }

// Resolving and typing ------------------------------------------------------------
//
// The first pass: every expression's type is found from the tree, names resolved
// and every rule checked, before any code is emitted. Code generation then reads
// the types back (TypeOf) and meets no error in a unit that passed.

Ty CodeGenerator::TypeUncached(const Expr& expr) {
  switch (expr.kind) {
    case ExprKind::IntLiteral:
      return Scalar(BaseType::Int);
    case ExprKind::FloatLiteral:
      return Scalar(BaseType::Float);
    case ExprKind::StringLiteral:
      // Strings are stored as C strings, so an inner zero would cut the text short.
      if (expr.text.find('\0') != std::string::npos) Fail(expr.pos, "a string cannot hold \\0");
      // Called for its error alone: a literal needs the application's constants to live in. When
      // the list is missing the message has been recorded already, so the statement is left
      // without adding a second one.
      if (!project.ConstantsList(path, expr.pos)) throw StatementFailed{};
      return Scalar(BaseType::String);
    case ExprKind::Binary:
      return BinaryType(expr);
    case ExprKind::Unary:
      return UnaryType(expr);
    case ExprKind::Conditional:
      return ConditionalType(expr);
    case ExprKind::Cast: {
      const Ty target = Scalar(expr.castType.base), type = Operand(*expr.operands[0]);
      if (!type.IsNumber() || !target.IsNumber())
        Fail(expr.pos, "cannot cast " + TyText(type) + " to " + TyText(target));
      return ValueType(target);
    }
    case ExprKind::Assign:
      return AssignType(expr);
    case ExprKind::Increment: {
      const ::voxa::Place target = CheckedPlace(*expr.operands[0]);
      if (target.readOnly) Fail(expr.pos, "cannot change " + target.what + ": it is read-only");
      if (!target.type.IsNumber()) Fail(expr.pos, "'" + expr.text + "' needs a number, not " + TyText(target.type));
      return ValueType(target.type);
    }
    case ExprKind::Call:
      return CallType(expr);
    default:
      break;
  }
  // ValueUncached asks the same questions in the same order, and the two must stay alike or an
  // expression would be typed as one thing and emitted as another. A local variable or a component
  // labelled "null" takes precedence over the null reference.
  if (IsLengthMember(expr)) return Scalar(BaseType::Int);
  if (std::optional<ComponentRef> component = ResolveComponent(expr)) return component->type;
  if (expr.kind == ExprKind::Name && expr.text == "null" && !FindLocal(expr.text) && !project.labels.count("null"))
    return Scalar(BaseType::Model);
  return ValueType(CheckedPlace(expr).type);
}

// An expression whose value is used: a call of a void function has none.
Ty CodeGenerator::Operand(const Expr& expr) {
  const Ty type = TypeOf(expr);
  if (type.Is(BaseType::Void) && expr.kind == ExprKind::Call) Fail(expr.pos, "'" + expr.text + "' returns no value");
  return type;
}

void CodeGenerator::CheckValueAs(const Expr& expr, const Ty& wanted, const std::string& context) {
  const Ty type = Operand(expr);
  if (type.Is(BaseType::Void)) Fail(expr.pos, context + " has no value");
  if (!Convertible(type, wanted)) Fail(expr.pos, context + " must be " + TyText(wanted) + ", not " + TyText(type));
}

// A place with the indices on the way to it checked.
::voxa::Place CodeGenerator::CheckedPlace(const Expr& expr) {
  ::voxa::Place place = PlaceOf(expr);
  // PlaceOf wraps index expressions in closures that run during generation, so their rules are
  // checked here, from the outermost access inward: for a[i].Position[j], first j and then i. If
  // the innermost object is something else, such as a call, it is checked as an operand.
  for (const Expr* at = &expr; at->kind == ExprKind::Index || at->kind == ExprKind::Member;
       at = at->operands[0].get()) {
    if (at->kind == ExprKind::Index) CheckValueAs(*at->operands[1], Scalar(BaseType::Int), "an index");
    const Expr& inner = *at->operands[0];
    if (inner.kind != ExprKind::Name && inner.kind != ExprKind::Member && inner.kind != ExprKind::Index &&
        inner.kind != ExprKind::This)
      Operand(inner);
  }
  return place;
}

// Takes a condition apart the way Branch does, through !, && and ||, so the two accept the same
// shapes. What remains must be testable against zero or null; a string is neither and is refused.
void CodeGenerator::CheckCondition(const Expr& condition) {
  if (condition.kind == ExprKind::Unary && condition.text == "!") return CheckCondition(*condition.operands[0]);
  if (condition.kind == ExprKind::Binary && (condition.text == "&&" || condition.text == "||")) {
    CheckCondition(*condition.operands[0]);
    CheckCondition(*condition.operands[1]);
    return;
  }
  if (condition.kind == ExprKind::Binary && IsComparison(condition.text)) return CheckComparison(condition);
  const Ty type = Operand(condition);
  if (!type.IsNumber() && !type.Is(BaseType::Model) && !type.IsVector() && !type.Is(BaseType::Mat4) && !type.IsArray())
    Fail(condition.pos, "a condition needs a number, not " + TyText(type));
}

void CodeGenerator::CheckComparison(const Expr& condition) {
  const Ty left = TypeOf(*condition.operands[0]), right = TypeOf(*condition.operands[1]);
  Operand(*condition.operands[0]);
  Operand(*condition.operands[1]);
  // Numbers of any kind can be compared with all six operators. Strings, components, vectors and
  // arrays need the same kind on both sides and allow only == and !=.
  if (left.IsNumber() && right.IsNumber()) return;
  const bool comparable = (left.Is(BaseType::String) && right.Is(BaseType::String)) ||
                          (left.base == right.base && !left.IsNumber() && !left.Is(BaseType::Void));
  if (!comparable) Fail(condition.pos, "cannot compare " + TyText(left) + " with " + TyText(right));
  if (condition.text != "==" && condition.text != "!=")
    Fail(condition.pos, "only == and != compare " + TyText(left) + " values");
}

Ty CodeGenerator::UnaryType(const Expr& expr) {
  const Expr& operand = *expr.operands[0];
  if (expr.text == "!") {
    CheckCondition(operand);
    return Scalar(BaseType::Int);
  }
  if (expr.text == "-" && operand.kind == ExprKind::FloatLiteral) return Scalar(BaseType::Float);
  if (expr.text == "-" && operand.kind == ExprKind::IntLiteral) return Scalar(BaseType::Int);
  const Ty type = Operand(operand);
  if (expr.text == "~") {
    if (!type.IsIntegral()) Fail(expr.pos, "'~' needs an int, not " + TyText(type));
    return Scalar(BaseType::Int);
  }
  if (type.Is(BaseType::Float)) return type;
  if (!type.IsIntegral()) Fail(expr.pos, "'-' needs a number, not " + TyText(type));
  return Scalar(BaseType::Int);
}

Ty CodeGenerator::ConditionalType(const Expr& expr) {
  const Ty first = TypeOf(*expr.operands[1]), second = TypeOf(*expr.operands[2]);
  Ty result = first;
  // An int and a float give float. A void side is let past the mismatch test on purpose of the
  // checks below: CheckValueAs then reports that the call returns no value, which says more than
  // that the two sides differ.
  if (first.IsNumber() && second.IsNumber())
    result = Promoted(first, second);
  else if (!Convertible(second, first) && !first.Is(BaseType::Void) && !second.Is(BaseType::Void))
    Fail(expr.pos, "the two sides of '?:' differ: " + TyText(first) + " and " + TyText(second));
  CheckCondition(*expr.operands[0]);
  CheckValueAs(*expr.operands[1], result, "the first choice of '?:'");
  CheckValueAs(*expr.operands[2], result, "the second choice of '?:'");
  return result;
}

// '+' with a string: the other side is written as text.
void CodeGenerator::CheckStringOperand(const Expr& expr) {
  const Ty type = Operand(expr);
  if (!type.Is(BaseType::String) && !type.IsNumber())
    Fail(expr.pos, "'+' joins a string with a string or a number, not " + TyText(type));
}

void CodeGenerator::CheckVectorArithmetic(const std::string& op, const Expr& left, const Expr& right, SourcePos pos) {
  const Ty l = TypeOf(left), r = TypeOf(right);
  // vec3 * 2, vec3 / 2 and 2 * vec3 fit; 2 / vec3, vec3 + 2 and vec2 + vec3 do not.
  const bool fits = (l.IsVector() && r.IsVector() && l.base == r.base && op != "%") ||
                    (l.IsVector() && r.IsNumber() && (op == "*" || op == "/")) ||
                    (l.IsNumber() && r.IsVector() && op == "*");
  if (!fits) Fail(pos, "'" + op + "' does not apply to " + TyText(l) + " and " + TyText(r));
  Operand(left);
  Operand(right);
}

// Numbers under op: int, or float when either is one; the bitwise operators take ints.
Ty CodeGenerator::CheckNumbers(const std::string& op, const Ty& l, const Ty& r, SourcePos pos, const std::string& shown,
                               const char* floatHint) {
  if (!l.IsNumber() || !r.IsNumber())
    Fail(pos, "'" + shown + "' needs numbers, not " + TyText(l) + " and " + TyText(r));
  // 5 % 2.0 is promoted to float and refused here, because the remainder, shifts and bitwise
  // operators exist for ints alone. shown is the operator as written, such as "%=", while op is
  // the bare one.
  const Ty type = Promoted(l, r);
  if (type.Is(BaseType::Float) && op != "+" && op != "-" && op != "*" && op != "/")
    Fail(pos, "'" + shown + "' needs int operands" + floatHint);
  return type;
}

Ty CodeGenerator::BinaryType(const Expr& expr) {
  const std::string& op = expr.text;
  if (op == "&&" || op == "||" || IsComparison(op)) {
    CheckCondition(expr);
    return Scalar(BaseType::Int);
  }
  const Expr &left = *expr.operands[0], &right = *expr.operands[1];
  const Ty l = TypeOf(left), r = TypeOf(right);
  if (op == "+" && (l.Is(BaseType::String) || r.Is(BaseType::String))) {
    CheckStringOperand(left);
    CheckStringOperand(right);
    return Scalar(BaseType::String);
  }
  if (l.IsVector() || r.IsVector()) {
    CheckVectorArithmetic(op, left, right, expr.pos);
    return Scalar(l.IsVector() ? l.base : r.base);
  }
  Operand(left);
  Operand(right);
  return CheckNumbers(op, l, r, expr.pos, op, "; cast the float with (int)");
}

Ty CodeGenerator::AssignType(const Expr& expr) {
  const ::voxa::Place target = CheckedPlace(*expr.operands[0]);
  if (target.readOnly) Fail(expr.pos, "cannot assign to " + target.what + ": it is read-only");
  const std::string& op = expr.text;
  const Expr& value = *expr.operands[1];
  if (op == "=") {
    CheckValueAs(value, target.type, "the value of " + target.what);
    if (target.reference) CheckReferenceClass(target, value);
    return ValueType(target.type);
  }
  const std::string operation = op.substr(0, op.size() - 1);
  if (target.type.IsVector()) {
    CheckVectorArithmetic(operation, *expr.operands[0], value, expr.pos);
    return target.type;
  }
  // With vectors handled above, an inline place that gets here is a matrix, for which there is no
  // part-by-part arithmetic.
  if (target.storage == Storage::Inline)
    Fail(expr.pos, "'" + operation + "=' does not apply to " + TyText(target.type));
  const Ty current = ValueType(target.type), right = TypeOf(value);
  if (current.Is(BaseType::String) && operation == "+") {
    CheckStringOperand(value);
    return current;
  }
  CheckNumbers(operation, current, right, expr.pos, operation + "=", "");
  return current;
}

Ty CodeGenerator::CallType(const Expr& expr) {
  // Names are looked up in a fixed order: project functions, length, print, playSound, then the
  // built-ins. Call uses the same order, and the two must agree. Because project functions come
  // first, an extern function may take the name of a built-in and is then the one called.
  auto takes = [&](size_t count) {
    if (expr.operands.size() != count)
      Fail(expr.pos, "'" + expr.text + "' takes " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") +
                         ", not " + std::to_string(expr.operands.size()));
  };
  auto context = [&](size_t i) { return "argument " + std::to_string(i + 1) + " of '" + expr.text + "'"; };
  if (auto found = project.functions.find(expr.text); found != project.functions.end()) {
    const FunctionInfo& function = found->second;
    const script::FunctionDecl& decl = *function.decl;
    takes(decl.parameters.size());
    for (size_t i = 0; i < decl.parameters.size(); i++) {
      Ty wanted = Scalar(decl.parameters[i].type.base);
      // A library function receives a byte parameter as an int, so the value is not masked to 255
      // on the way. CallUser makes the same substitution when it emits the argument.
      if (wanted.Is(BaseType::Byte) && function.external) wanted = Scalar(BaseType::Int);
      CheckValueAs(*expr.operands[i], wanted, context(i));
    }
    return decl.result.base == BaseType::Model ? DeclaredModel() : Scalar(decl.result.base);
  }
  if (expr.text == "length") {
    takes(1);
    const Ty type = Operand(*expr.operands[0]);
    if (!type.IsArray()) Fail(expr.operands[0]->pos, "'length' needs an array, not " + TyText(type));
    return Scalar(BaseType::Int);
  }
  if (expr.text == "print") {
    for (size_t i = 0; i < expr.operands.size(); i++) {
      const Ty type = Operand(*expr.operands[i]);
      if (!type.Is(BaseType::String) && !type.IsNumber())
        Fail(expr.operands[i]->pos, context(i) + " must be a string or a number, not " + TyText(type));
    }
    return Scalar(BaseType::Void);
  }
  if (expr.text == "playSound") {
    takes(2);
    CheckSound(*expr.operands[0], context(0));
    CheckValueAs(*expr.operands[1], Scalar(BaseType::Float), context(1));
    return Scalar(BaseType::Void);
  }
  const Builtin* builtin = FindBuiltin(std::string_view(expr.text));
  if (!builtin) UnknownFunction(expr);
  const std::string arguments = BuiltinArguments(builtin->id);
  takes(arguments.size());
  for (size_t i = 0; i < arguments.size(); i++) CheckBuiltinArgument(*expr.operands[i], arguments[i], context(i));
  return BuiltinResultType(builtin->result);
}

void CodeGenerator::CheckBuiltinArgument(const Expr& argument, char kind, const std::string& context) {
  switch (kind) {
    case 'a': {
      const Ty type = Operand(argument);
      if (!type.IsArray()) Fail(argument.pos, context + " must be an array, not " + TyText(type));
      return;
    }
    case 'b':
      if (!BinaryProperty(argument)) Fail(argument.pos, context + " must be a Binary property such as File.FileData");
      return;
    default:
      CheckValueAs(argument, BuiltinArgumentType(kind), context);
  }
}

// The operand must be an array, so a property called "length" on a component is still looked up as
// a property.
bool CodeGenerator::IsLengthMember(const Expr& expr) {
  return expr.kind == ExprKind::Member && expr.text == "length" && TypeOf(*expr.operands[0]).IsArray();
}

// The element count, Size1 x Size2 x Size3 as far as the array has dimensions: a
// resized array (collectModels, binaryToArray) counts what it holds now.
Ty CodeGenerator::ArrayLength(const Expr& array) {
  const Ty type = Value(array);
  const TKPropertyList& properties = PropertiesOf(GetInfoById(int(ClassId::TDefineArray)));
  const char* const kSizes[] = {"Size1", "Size2", "Size3"};
  // With one dimension the array on the stack is used up directly. With more, it is needed once
  // per size and is kept in a local, so the array expression runs once. 0 can stand for "no local"
  // because NewLocal starts at 1. A 4 x 3 array loads 4, then 3, and multiplies to 12.
  const int32_t holder = type.arrayDims > 1 ? NewLocal() : 0;
  if (holder) Local(LocalAccess::Store, holder);
  for (int d = 0; d < type.arrayDims; d++) {
    if (holder) Local(LocalAccess::Load, holder);
    Add<TExpLoadPropOffset>()->PropId = properties.GetByName(kSizes[d])->PropId;
    Add<TExpAddToPointer>();
    Misc(MiscKind::Load32);
    if (d > 0) IntOp(IntOperation::Mul);
  }
  return Scalar(BaseType::Int);
}

void CodeGenerator::CompoundValue(const ::voxa::Place& target, const std::string& op, const Expr& right) {
  ::voxa::Place current = target;
  if (target.storage != Storage::Local && !target.setter) current.address = [] {};  // already on the stack
  const Ty currentType = Load(current);
  const Ty rightType = TypeOf(right);
  if (currentType.Is(BaseType::String) && op == "+") {
    StringOperand(right);
    Add<TExpStringConCat>();
    return;
  }
  // The sum is done in float if either side is one and converted back for the target: an int of 3
  // with += 0.5 becomes 3.5 and is stored as 3. For a byte the int result is masked to 0 to 255.
  const bool isFloat = currentType.Is(BaseType::Float) || rightType.Is(BaseType::Float);
  const Ty operandType = Scalar(isFloat ? BaseType::Float : BaseType::Int);
  Coerce(currentType, operandType);
  ValueAs(right, operandType);
  EmitOperation(op, isFloat);
  Coerce(operandType, target.type);
}

Ty CodeGenerator::ValueUncached(const Expr& expr) {
  switch (expr.kind) {
    case ExprKind::IntLiteral:
      Int(expr.intValue);
      return Scalar(BaseType::Int);
    case ExprKind::FloatLiteral:
      Float(expr.floatValue);
      return Scalar(BaseType::Float);
    case ExprKind::StringLiteral: {
      TKComponent* constant = project.StringConstant(expr.text, path, expr.pos);
      if (!constant) throw StatementFailed{};
      LoadComponent(constant);
      PropertyAddress(1);
      Misc(MiscKind::LoadPointer);
      return Scalar(BaseType::String);
    }
    case ExprKind::Binary:
      return Binary(expr);
    case ExprKind::Unary:
      return Unary(expr);
    case ExprKind::Conditional:
      return Conditional(expr);
    case ExprKind::Cast:
      return Cast(expr);
    case ExprKind::Assign:
      return Assign(expr, true);
    case ExprKind::Increment:
      return Increment(expr, true);
    case ExprKind::Call:
      return Call(expr);
    default:
      break;
  }
  if (IsLengthMember(expr)) return ArrayLength(*expr.operands[0]);
  if (std::optional<Ty> component = ComponentValue(expr)) return *component;
  if (expr.kind == ExprKind::Name && expr.text == "null" && !FindLocal(expr.text) && !project.labels.count("null")) {
    Misc(MiscKind::PushNull);
    return Scalar(BaseType::Model);
  }
  return Load(PlaceOf(expr));
}

Ty CodeGenerator::Unary(const Expr& expr) {
  const Expr& operand = *expr.operands[0];
  if (expr.text == "!") return BooleanValue(expr);
  // A minus sign before a literal is folded into a single constant. Subtracting from an unsigned
  // zero makes the lowest int wrap to itself.
  if (expr.text == "-" && operand.kind == ExprKind::IntLiteral) {
    Int(int32_t(0u - uint32_t(operand.intValue)));
    return Scalar(BaseType::Int);
  }
  if (expr.text == "-" && operand.kind == ExprKind::FloatLiteral) {
    Float(-operand.floatValue);
    return Scalar(BaseType::Float);
  }
  Ty type = Value(operand);
  if (expr.text == "~") {
    Misc(MiscKind::NotInt);
    return Scalar(BaseType::Int);
  }
  if (type.Is(BaseType::Float)) {
    Float(-1);
    FloatOp(FloatOperation::Mul);
    return type;
  }
  Int(-1);
  IntOp(IntOperation::Mul);
  return Scalar(BaseType::Int);
}

// Turns a condition into the int 1 or 0 by jumping, with one of the two constants pushed on each
// path. Because Branch does the work, the right side of && or || is skipped when the left side has
// already decided.
Ty CodeGenerator::BooleanValue(const Expr& expr) {
  Label isFalse, end;
  Branch(expr, false, isFalse);
  Int(1);
  Jump(end);
  Place(isFalse);
  Int(0);
  Place(end);
  return Scalar(BaseType::Int);
}

// The third column is the opposite comparison, so a branch on "a < b" being false becomes one
// GreaterEqual jump instead of a jump over a jump.
JumpKind ComparisonJump(const std::string& op, bool whenTrue) {
  struct Row {
    const char* op;
    JumpKind holds, fails;
  };
  static const Row kRows[] = {
      {"<", JumpKind::Less, JumpKind::GreaterEqual}, {"<=", JumpKind::LessEqual, JumpKind::Greater},
      {">", JumpKind::Greater, JumpKind::LessEqual}, {">=", JumpKind::GreaterEqual, JumpKind::Less},
      {"==", JumpKind::Equal, JumpKind::NotEqual},   {"!=", JumpKind::NotEqual, JumpKind::Equal},
  };
  for (const Row& row : kRows)
    if (op == row.op) return whenTrue ? row.holds : row.fails;
  return JumpKind::Always;
}

void CodeGenerator::Branch(const Expr& condition, bool whenTrue, Label& target) {
  // Negation costs no instruction: the operand is branched on with the opposite sense, so "!(a <
  // b)" becomes a single jump.
  if (condition.kind == ExprKind::Unary && condition.text == "!") {
    Branch(*condition.operands[0], !whenTrue, target);
    return;
  }
  if (condition.kind == ExprKind::Binary && (condition.text == "&&" || condition.text == "||")) {
    const bool isAnd = condition.text == "&&";
    if (isAnd != whenTrue) {
      // (a && b) false, or (a || b) true: either operand decides alone
      Branch(*condition.operands[0], whenTrue, target);
      Branch(*condition.operands[1], whenTrue, target);
    } else {
      // For (a && b) being true: when a is false, jump to skip; when b is true, jump to the
      // target; skip stands just after. For (a || b) being false the same code runs with the
      // senses reversed.
      Label skip;
      Branch(*condition.operands[0], !whenTrue, skip);
      Branch(*condition.operands[1], whenTrue, target);
      Place(skip);
    }
    return;
  }
  if (condition.kind != ExprKind::Binary || !IsComparison(condition.text)) {
    BranchOnValue(condition, whenTrue, target);
    return;
  }
  const std::string& op = condition.text;
  const Ty left = TypeOf(*condition.operands[0]), right = TypeOf(*condition.operands[1]);
  // Numbers are compared as float if either side is one, otherwise as int, and strings as strings.
  // Everything else goes to the jump as references, so no code is emitted here that compares
  // vectors, matrices or arrays part by part.
  JumpOperand operand = JumpOperand::Int;
  if (left.IsNumber() && right.IsNumber()) {
    const bool isFloat = left.Is(BaseType::Float) || right.Is(BaseType::Float);
    operand = isFloat ? JumpOperand::Float : JumpOperand::Int;
    const Ty operandType = Scalar(isFloat ? BaseType::Float : BaseType::Int);
    ValueAs(*condition.operands[0], operandType);
    ValueAs(*condition.operands[1], operandType);
  } else if (left.Is(BaseType::String) && right.Is(BaseType::String)) {
    operand = JumpOperand::String;
    Value(*condition.operands[0]);
    Value(*condition.operands[1]);
  } else {
    operand = JumpOperand::Reference;
    Value(*condition.operands[0]);
    Value(*condition.operands[1]);
  }
  Jump(target, ComparisonJump(op, whenTrue), operand);
}

// A value counts as true when it differs from zero, or from null for components, vectors, matrices
// and arrays. Strings do not arrive here, because CheckCondition has refused them.
void CodeGenerator::BranchOnValue(const Expr& condition, bool whenTrue, Label& target) {
  Ty type = Value(condition);
  JumpKind kind = whenTrue ? JumpKind::NotEqual : JumpKind::Equal;
  if (type.Is(BaseType::Float)) {
    Float(0);
    Jump(target, kind, JumpOperand::Float);
  } else if (type.IsIntegral()) {
    Int(0);
    Jump(target, kind, JumpOperand::Int);
  } else {
    Misc(MiscKind::PushNull);
    Jump(target, kind, JumpOperand::Reference);
  }
}

Ty CodeGenerator::Binary(const Expr& expr) {
  const std::string& op = expr.text;
  if (op == "&&" || op == "||" || IsComparison(op)) return BooleanValue(expr);
  return Arithmetic(op, *expr.operands[0], *expr.operands[1]);
}

void CodeGenerator::StringOperand(const Expr& expr) {
  Ty type = Value(expr);
  if (type.Is(BaseType::String)) return;
  if (type.IsIntegral()) {
    Add<TExpPointerFuncCall>()->FunctionId = 31;  // intToString
    return;
  }
  if (type.Is(BaseType::Float)) Add<TExpPointerFuncCall>()->FunctionId = kFloatToStringFunctionId;
}

Ty CodeGenerator::Concatenate(const Expr& left, const Expr& right) {
  StringOperand(left);
  StringOperand(right);
  Add<TExpStringConCat>();
  return Scalar(BaseType::String);
}

Ty CodeGenerator::Arithmetic(const std::string& op, const Expr& left, const Expr& right) {
  // Both types are known before either operand is emitted. That is needed because a conversion
  // acts on the top of the stack: in int + float the left side has to be converted before the
  // right side is pushed over it.
  const Ty l = TypeOf(left), r = TypeOf(right);
  if (op == "+" && (l.Is(BaseType::String) || r.Is(BaseType::String))) return Concatenate(left, right);
  if (l.IsVector() || r.IsVector()) return VectorArithmetic(op, left, right);
  const bool isFloat = l.Is(BaseType::Float) || r.Is(BaseType::Float);
  const Ty operandType = Scalar(isFloat ? BaseType::Float : BaseType::Int);
  ValueAs(left, operandType);
  ValueAs(right, operandType);
  EmitOperation(op, isFloat);
  return operandType;
}

// Part by part, into a new vector: vec op vec (same size), vec op number, number * vec.
Ty CodeGenerator::VectorArithmetic(const std::string& op, const Expr& left, const Expr& right) {
  const Ty l = TypeOf(left), r = TypeOf(right);
  const Ty vector = l.IsVector() ? l : r;
  // The operands are read part by part, so each is evaluated once and kept in a local; a call on
  // either side runs a single time. For a vec2 times 2 the code leaves x * 2 and y * 2 on the
  // stack and then gathers them.
  const int32_t leftLocal = NewLocal(), rightLocal = NewLocal();
  ValueAs(left, l.IsVector() ? l : Scalar(BaseType::Float));
  Local(LocalAccess::Store, leftLocal);
  ValueAs(right, r.IsVector() ? r : Scalar(BaseType::Float));
  Local(LocalAccess::Store, rightLocal);
  // Pushes one part of an operand. An element is addressed with the index below the array, so the
  // index goes first; a plain number is loaded as it is for each part.
  auto part = [this](const Ty& type, int32_t local, int index) {
    if (type.IsVector()) Int(index);
    Local(LocalAccess::Load, local);
    if (!type.IsVector()) return;
    Add<TExpArrayGetElement>();
    Misc(MiscKind::Load32);
  };
  const int count = FloatCount(vector.base);
  for (int i = 0; i < count; i++) {
    part(l, leftLocal, i);
    part(r, rightLocal, i);
    EmitOperation(op, true);
  }
  Add<TExpMat4FuncCall>()->FunctionId = uint8_t(49 + count - 2);  // vector2, vector3, vector4
  return Scalar(vector.base);
}

void CodeGenerator::EmitOperation(const std::string& op, bool isFloat) {
  if (isFloat) {
    static const std::pair<const char*, FloatOperation> kFloatOps[] = {
        {"+", FloatOperation::Add}, {"-", FloatOperation::Sub}, {"*", FloatOperation::Mul}, {"/", FloatOperation::Div}};
    for (auto& [name, kind] : kFloatOps)
      if (op == name) FloatOp(kind);
    return;
  }
  if (op == ">>") {
    ArithmeticShiftRight();
    return;
  }
  static const std::pair<const char*, IntOperation> kIntOps[] = {
      {"+", IntOperation::Add}, {"-", IntOperation::Sub}, {"*", IntOperation::Mul},
      {"/", IntOperation::Div}, {"%", IntOperation::Mod}, {"|", IntOperation::Or},
      {"&", IntOperation::And}, {"^", IntOperation::Xor}, {"<<", IntOperation::Shl}};
  for (auto& [name, kind] : kIntOps)
    if (op == name) IntOp(kind);
}

// C shifts a negative int in copies of the sign bit; the machine's shift is logical.
void CodeGenerator::ArithmeticShiftRight() {
  // The amount is on top of the stack, so it is stored first. A negative value is inverted,
  // shifted and inverted again: for -8 >> 1, ~(-8) is 7, 7 >> 1 is 3, and ~3 is -4.
  const int32_t amount = NewLocal(), value = NewLocal();
  Local(LocalAccess::Store, amount);
  Local(LocalAccess::Store, value);
  Label negative, end;
  Local(LocalAccess::Load, value);
  Int(0);
  Jump(negative, JumpKind::Less, JumpOperand::Int);
  Local(LocalAccess::Load, value);
  Local(LocalAccess::Load, amount);
  IntOp(IntOperation::Shr);
  Jump(end);
  Place(negative);
  Local(LocalAccess::Load, value);
  Misc(MiscKind::NotInt);
  Local(LocalAccess::Load, amount);
  IntOp(IntOperation::Shr);
  Misc(MiscKind::NotInt);
  Place(end);
}

Ty CodeGenerator::Conditional(const Expr& expr) {
  const Ty first = TypeOf(*expr.operands[1]), second = TypeOf(*expr.operands[2]);
  Ty result = first;
  if (first.IsNumber() && second.IsNumber()) result = Promoted(first, second);
  Label otherwise, end;
  // Each side is converted within its own path, before the paths meet at end, so one value of the
  // common type is on the stack whichever side ran.
  Branch(*expr.operands[0], false, otherwise);
  ValueAs(*expr.operands[1], result);
  Jump(end);
  Place(otherwise);
  ValueAs(*expr.operands[2], result);
  Place(end);
  return result;
}

Ty CodeGenerator::Cast(const Expr& expr) {
  Ty target = Scalar(expr.castType.base);
  Coerce(Value(*expr.operands[0]), target);
  return target.Is(BaseType::Byte) ? Scalar(BaseType::Int) : target;
}

Ty CodeGenerator::Assign(const Expr& expr, bool wantValue) {
  ::voxa::Place target = PlaceOf(*expr.operands[0]);
  const std::string& op = expr.text;
  // A vector updated in place keeps every reference to it seeing the change.
  const bool vectorUpdate = op != "=" && target.type.IsVector();
  if (vectorUpdate || target.copiesIn) target = VectorMemoryPlace(target);
  // A local has no address, and a property with a setter is written through a call, so neither
  // leaves an address on the stack; Store and Load are then given the unchanged place.
  const bool memory = target.storage != Storage::Local && !target.setter;
  if (memory) {
    // The address is computed once and copied for each further use. For "a[i] += 2" used as a
    // value there are three copies, for reading the old value, for the store and for reading the
    // result, so i is evaluated a single time.
    target.address();
    if (wantValue) Misc(MiscKind::Duplicate);
    if (op != "=" && !vectorUpdate) Misc(MiscKind::Duplicate);
  }
  if (op == "=") {
    ValueAs(*expr.operands[1], target.type);
  } else if (vectorUpdate) {
    VectorArithmetic(op.substr(0, op.size() - 1), *expr.operands[0], *expr.operands[1]);
  } else {
    CompoundValue(target, op.substr(0, op.size() - 1), *expr.operands[1]);
  }
  Store(target, expr.pos);
  if (!wantValue) return Scalar(BaseType::Void);
  // The value of an assignment is read back from the target, so it is what was really stored: a
  // byte assigned 300 yields 44. The empty address makes Load use the copy still on the stack.
  if (memory) {
    ::voxa::Place reread = target;
    reread.address = [] {};
    return Load(reread);
  }
  return Load(target);
}

Ty CodeGenerator::Increment(const Expr& expr, bool wantValue) {
  const ::voxa::Place target = PlaceOf(*expr.operands[0]);
  const bool isFloat = target.type.Is(BaseType::Float);
  auto step = [&] {
    if (isFloat) {
      Float(1);
      FloatOp(expr.text == "++" ? FloatOperation::Add : FloatOperation::Sub);
    } else {
      Int(1);
      IntOp(expr.text == "++" ? IntOperation::Add : IntOperation::Sub);
      // Masked after the step, so a byte of 255 goes to 0 under ++.
      if (target.type.Is(BaseType::Byte)) Coerce(Scalar(BaseType::Int), target.type);
    }
  };
  const bool memory = target.storage != Storage::Local && !target.setter;
  ::voxa::Place here = target;
  here.address = [] {};
  // i++ yields the value from before the step. It is saved to temp ahead of the step and loaded
  // after the store, because the store needs the new value directly above the address.
  const bool keepOld = wantValue && !expr.prefix;
  int32_t temp = keepOld || (wantValue && memory) ? NewLocal() : 0;
  // One copy of the address is used up by the load and the other waits under the value for the
  // store, so an index on the way is evaluated once. here has an empty address for that reason.
  if (memory) {
    target.address();
    Misc(MiscKind::Duplicate);
    Load(here);
  } else {
    Load(target);
  }
  if (keepOld) {
    Local(LocalAccess::Store, temp);
    Local(LocalAccess::Load, temp);
  }
  step();
  if (wantValue && !keepOld) {
    Local(LocalAccess::Store, temp);
    Local(LocalAccess::Load, temp);
  }
  Store(memory ? here : target, expr.pos);
  if (!wantValue) return Scalar(BaseType::Void);
  Local(LocalAccess::Load, temp);
  return target.type.Is(BaseType::Byte) ? Scalar(BaseType::Int) : target.type;
}

// Calls ------------------------------------------------------------------------------

Ty CodeGenerator::Call(const Expr& expr) {
  if (auto found = project.functions.find(expr.text); found != project.functions.end())
    return CallUser(expr, found->second);
  if (expr.text == "length") return ArrayLength(*expr.operands[0]);
  if (expr.text == "print") return Print(expr);
  if (expr.text == "playSound") return PlaySound(expr);
  if (const Builtin* builtin = FindBuiltin(std::string_view(expr.text))) return CallBuiltin(expr, *builtin);
  UnknownFunction(expr);
}

// print(a, b, ...): the arguments joined as text, one line on stderr.
Ty CodeGenerator::Print(const Expr& expr) {
  // The print call takes one string, so a call without arguments pushes an empty constant in its
  // place.
  if (expr.operands.empty()) {
    LoadComponent(project.StringConstant("", path, expr.pos));
    PropertyAddress(1);
    Misc(MiscKind::LoadPointer);
  }
  // Joined as they come: print(a, b, c) pushes a and b, joins them, pushes c and joins again, so a
  // single string is left however many there are.
  for (size_t i = 0; i < expr.operands.size(); i++) {
    StringOperand(*expr.operands[i]);
    if (i > 0) Add<TExpStringConCat>();
  }
  Add<TExpFuncCall>()->FunctionId = kPrintFunctionId;
  return Scalar(BaseType::Void);
}

// playSound(sound, note): a TPlaySound made once for the call and run with them,
// so the note is queued as the command queues it.
Ty CodeGenerator::PlaySound(const Expr& expr) {
  const TKPropertyList& properties = PropertiesOf(GetInfoById(int(ClassId::TPlaySound)));
  // Each value is followed by the id of the property it belongs to, and ArgumentCount counts these
  // pairs. The ids are looked up by name in the class's property list.
  Value(*expr.operands[0]);
  Int(properties.GetByName("Sound")->PropId);
  ValueAs(*expr.operands[1], Scalar(BaseType::Float));
  Int(properties.GetByName("NoteNr")->PropId);
  auto* invoke = Add<TExpInvokeComponent>();
  invoke->ClassId = int32_t(ClassId::TPlaySound);
  invoke->ArgumentCount = 2;
  return Scalar(BaseType::Void);
}

void CodeGenerator::CheckSound(const Expr& argument, const std::string& context) {
  const Ty type = Operand(argument);
  const TKComponentInfo* sound = GetInfoById(int(ClassId::TSound));
  // A value declared 'model', or one whose class is not known, is let through, since its class
  // shows only at run time. A value known to be of another class is refused.
  const bool fits = type.Is(BaseType::Model) && (type.anyComponent || !type.cls || type.cls == sound);
  if (!fits) Fail(argument.pos, context + " must be component (TSound), not " + TyText(type));
}

void CodeGenerator::UnknownFunction(const Expr& expr) {
  std::vector<std::string> names;
  for (const Builtin& builtin : Builtins()) names.push_back(builtin.name);
  for (auto& [name, function] : project.functions) names.push_back(name);
  Fail(expr.pos, "unknown function '" + expr.text + "'" + Suggestion(expr.text, names));
}

// A Binary property of a named component, the one kind of argument that is an address.
std::optional<std::pair<ComponentRef, int32_t>> CodeGenerator::BinaryProperty(const Expr& argument) {
  // Returns nothing instead of failing, so that the caller can word the error. The class has to be
  // known at compile time to find the property.
  if (argument.kind != ExprKind::Member) return std::nullopt;
  std::optional<ComponentRef> owner = ResolveComponent(*argument.operands[0]);
  if (!owner || !owner->type.cls) return std::nullopt;
  const TKProperty* property = PropertiesOf(owner->type.cls).GetByName(argument.text.c_str());
  if (!property || property->Type != PropType::Binary) return std::nullopt;
  return std::make_pair(*owner, property->PropId);
}

void CodeGenerator::BuiltinArgument(const Expr& argument, char kind) {
  switch (kind) {
    case 'a':
      Value(argument);
      return;
    case 'b': {
      // Used without a test, because CheckBuiltinArgument has accepted the same argument. What is
      // pushed is the address of the property, not the data it holds.
      const auto binary = BinaryProperty(argument);
      binary->first.push();
      PropertyAddress(binary->second);
      return;
    }
    default:
      ValueAs(argument, BuiltinArgumentType(kind));
  }
}

Ty CodeGenerator::CallBuiltin(const Expr& expr, const Builtin& builtin) {
  const std::string arguments = BuiltinArguments(builtin.id);
  for (size_t i = 0; i < arguments.size(); i++) BuiltinArgument(*expr.operands[i], arguments[i]);
  TExpFuncCallBase* call = nullptr;
  if (builtin.callClass == ClassId::TExpPointerFuncCall)
    call = Add<TExpPointerFuncCall>();
  else if (builtin.callClass == ClassId::TExpMat4FuncCall)
    call = Add<TExpMat4FuncCall>();
  else
    call = Add<TExpFuncCall>();
  call->FunctionId = builtin.id;
  return BuiltinResultType(builtin.result);
}

// A library function gets a vector or matrix as the address of its floats, as C passes an array.
void CodeGenerator::FloatsAddress() {
  // The element instruction expects the index below the array, but the vector is already on top of
  // the stack. It is moved through a local so that 0 can go under it, and the result is the
  // address of the first float.
  const int32_t vector = NewLocal();
  Local(LocalAccess::Store, vector);
  Int(0);
  Local(LocalAccess::Load, vector);
  Add<TExpArrayGetElement>();
}

Ty CodeGenerator::CallUser(const Expr& expr, const FunctionInfo& function) {
  const script::FunctionDecl& decl = *function.decl;
  for (size_t i = 0; i < decl.parameters.size(); i++) {
    Ty wanted = Scalar(decl.parameters[i].type.base);
    if (wanted.Is(BaseType::Byte) && function.external) wanted = Scalar(BaseType::Int);
    ValueAs(*expr.operands[i], wanted);
    if (function.external && (wanted.IsVector() || wanted.Is(BaseType::Mat4))) FloatsAddress();
  }
  Ty result = Scalar(decl.result.base);
  if (result.Is(BaseType::Model)) result = DeclaredModel();
  if (function.external) {
    auto* call = Add<TExpExternalFuncCall>();
    call->Library = function.external;
    project.document.MarkLabelled(*function.external);
    // The name is copied into project memory with its terminator, because the instruction stays in
    // the document after the syntax tree is gone.
    auto* name = reinterpret_cast<char*>(AllocateProjectMemory(decl.name.size() + 1));
    std::memcpy(name, decl.name.c_str(), decl.name.size() + 1);
    call->FunctionName = name;
    call->ArgumentCount = int32_t(decl.parameters.size());
    call->ReturnType = uint8_t(VariableTypeOf(decl.result.base));
    return result;
  }
  auto* call = Add<TExpUserFuncCall>();
  call->Library = function.library;
  project.document.MarkLabelled(*function.library);
  // The entry is left open here: the function may stand later in the same library, in a library
  // not yet compiled, or be the one being compiled, as in a recursive call.
  project.callFixups.emplace_back(call, &function);
  return result;
}

// Names and places ---------------------------------------------------------------

const LocalVariable* CodeGenerator::FindLocal(const std::string& name) const {
  for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope)
    if (auto found = scope->find(name); found != scope->end()) return &found->second;
  return nullptr;
}

// Climbs from the owner through the lists that hold it and returns the nearest TModel on the way.
// The owner itself is not tested, only the components above it, and code that is not inside a
// model gets null.
TModel* CodeGenerator::EnclosingModel() const {
  for (TKComponent* at = owner; at && at->OwnerList; at = at->OwnerList->Owner)
    if (at->OwnerList->Owner && at->OwnerList->Owner->GetClassId() == ClassId::TModel)
      return static_cast<TModel*>(at->OwnerList->Owner);
  return nullptr;
}

TKComponent* CodeGenerator::FindComponent(const std::string& name, std::function<void()>& push) {
  if (TModel* model = EnclosingModel()) {
    // The definitions of the enclosing model come before the project's labels, so a label on one
    // of them is found here first.
    const TKComponentList& definitions = *model->Definitions;
    for (int32_t i = 0; i < definitions.Count; i++) {
      auto label = project.labelOf.find(definitions.At(i));
      if (label == project.labelOf.end() || label->second != name) continue;
      // The code asks the model that is current at run time for its definition number i and does
      // not name the component found now. The number is a position in Definitions, so that list
      // must not be reordered after compiling.
      push = [this, i] {
        Misc(MiscKind::PushModel);
        Add<TExpLoadModelDefined>()->DefinitionIndex = i;
      };
      return definitions.At(i);
    }
  }
  // Labels come before library variables, and "App" is tried last, so a component labelled App
  // hides the application.
  TKComponent* component = nullptr;
  if (auto found = project.labels.find(name); found != project.labels.end())
    component = found->second;
  else if (auto variable = project.libraryVariables.find(name); variable != project.libraryVariables.end())
    component = variable->second;
  else if (name == "App")
    component = project.document.root;
  if (component) push = [this, component] { LoadComponent(component); };
  return component;
}

bool IsVariableClass(const TKComponent& component) {
  const ClassId id = component.GetClassId();
  return id == ClassId::TDefineVariable || id == ClassId::TDefineConstant;
}

std::optional<ComponentRef> CodeGenerator::ResolveComponent(const Expr& expr) {
  // "this" is the component that holds the code: the library for its functions, or the owner of
  // the code list. For names, locals are asked first, and variables and constants are left out
  // because their name stands for a value, which NamePlace handles.
  if (expr.kind == ExprKind::This) {
    TKComponent* holder = owner;
    return ComponentRef{Scalar(BaseType::Model, GetInfo(*holder)), [this, holder] { LoadComponent(holder); }, holder};
  }
  if (expr.kind != ExprKind::Name || FindLocal(expr.text)) return std::nullopt;
  if (expr.text == "CurrentModel" && !project.labels.count(expr.text))
    return ComponentRef{Scalar(BaseType::Model, GetInfoById(int(ClassId::TModel))),
                        [this] { Misc(MiscKind::PushModel); }, nullptr};
  std::function<void()> push;
  TKComponent* component = FindComponent(expr.text, push);
  if (!component || IsVariableClass(*component)) return std::nullopt;
  Ty type = Scalar(BaseType::Model, GetInfo(*component));
  // The name of an array component is typed as an array, so that it can be indexed. Dimensions
  // counts from 0, so a stored 1 means two dimensions; values above 2 are held to three.
  if (component->GetClassId() == ClassId::TDefineArray) {
    auto* array = static_cast<TDefineArray*>(component);
    std::optional<BaseType> element = BaseOfVariableType(array->VariableType);
    if (!element) Fail(expr.pos, "array '" + expr.text + "' has an element type scripts cannot use");
    type = Ty{*element, std::clamp(int(array->Dimensions), 0, 2) + 1, nullptr};
  }
  return ComponentRef{type, push, component};
}

std::optional<Ty> CodeGenerator::ComponentValue(const Expr& expr) {
  std::optional<ComponentRef> found = ResolveComponent(expr);
  if (!found) return std::nullopt;
  found->push();
  return found->type;
}

std::vector<std::string> CodeGenerator::VisibleNames() const {
  std::vector<std::string> names = {"App", "CurrentModel", "this"};
  for (const auto& scope : scopes)
    for (const auto& [name, variable] : scope) names.push_back(name);
  for (const auto& [name, component] : project.labels) names.push_back(name);
  for (const auto& [name, variable] : project.libraryVariables) names.push_back(name);
  return names;
}

::voxa::Place CodeGenerator::PlaceOf(const Expr& expr) {
  switch (expr.kind) {
    case ExprKind::Name:
      return NamePlace(expr);
    case ExprKind::Member:
      return MemberPlace(expr);
    case ExprKind::Index:
      return IndexPlace(expr);
    default:
      break;
  }
  Fail(expr.pos, "expected a variable, a property or an array element");
}

::voxa::Place CodeGenerator::NamePlace(const Expr& expr) {
  if (const LocalVariable* local = FindLocal(expr.text)) {
    ::voxa::Place place = MakePlace(Storage::Local, local->type, local->index);
    // An array variable cannot be assigned as a whole. Its elements can still be written, since
    // IndexPlace makes a separate place for them that is not read-only.
    place.readOnly = local->isArray;
    // The host sets its number arguments and keeps its vector arguments bound to its own memory.
    if (local->isHostArgument && place.type.IsNumber()) place.readOnly = true;
    place.copiesIn = local->isHostArgument && place.type.IsVector();
    place.what = "'" + expr.text + "'";
    return place;
  }
  std::function<void()> push;
  TKComponent* component = FindComponent(expr.text, push);
  if (component && IsVariableClass(*component)) return VariablePlace(*component, push, expr.text);
  if (component) Fail(expr.pos, "'" + expr.text + "' is a component, not a variable");
  Fail(expr.pos, "unknown name '" + expr.text + "'" + Suggestion(expr.text, VisibleNames()));
}

::voxa::Place CodeGenerator::VariablePlace(TKComponent& variable, std::function<void()> push, const std::string& name) {
  struct Field {
    const char* property;
    Storage storage;
    BaseType type;
  };
  // clang-format off
  static const Field kFields[] = {
    {"FloatValue", Storage::Cell32, BaseType::Float},     {"IntValue", Storage::Cell32, BaseType::Int},
    {"StringValue", Storage::Pointer, BaseType::String},  {"ComponentValue", Storage::Pointer, BaseType::Model},
    {"ByteValue", Storage::Byte8, BaseType::Byte},        {"PointerValue", Storage::Pointer, BaseType::Mat4},
    {"PointerValue", Storage::Pointer, BaseType::Vec2},   {"PointerValue", Storage::Pointer, BaseType::Vec3},
    {"PointerValue", Storage::Pointer, BaseType::Vec4},
  };
  // clang-format on
  const int code = static_cast<TDefineVariableBase&>(variable).VariableType;
  // The variable's type code picks the row of kFields, so the rows must stay in the order of the
  // codes, the order kBases has as well. Vectors and matrices all live behind PointerValue and are
  // loaded as references.
  const TKProperty* property =
      code >= 0 && code < int(std::size(kFields)) ? variable.Properties().GetByName(kFields[code].property) : nullptr;
  if (!property) throw StatementFailed{};
  ::voxa::Place place = MakePlace(kFields[code].storage, Scalar(kFields[code].type));
  if (place.type.Is(BaseType::Model)) place.type = DeclaredModel();
  const int32_t propId = property->PropId;
  place.address = [this, push, propId] {
    push();
    PropertyAddress(propId);
  };
  place.readOnly = variable.GetClassId() == ClassId::TDefineConstant;
  place.what = "'" + name + "'";
  return place;
}

::voxa::Place CodeGenerator::VectorMemoryPlace(const ::voxa::Place& vector) {
  // An inline vector is already the address of its floats. Any other vector is held by reference,
  // and the address of its element 0 is where the floats begin, so a store through the new place
  // overwrites the existing array instead of replacing the reference.
  if (vector.storage == Storage::Inline) return vector;
  ::voxa::Place place = vector;
  place.storage = Storage::Inline;
  place.address = [this, vector] {
    Int(0);
    Load(vector);
    Add<TExpArrayGetElement>();
  };
  return place;
}

std::optional<::voxa::Place> CodeGenerator::PartPlace(const Ty& type, std::function<void()> address,
                                                      const std::string& part) {
  static const char* const kParts[] = {"X", "Y", "Z", "W"};
  static const char* const kColorParts[] = {"R", "G", "B", "A"};
  static const char* const kRectParts[] = {"Left", "Top", "Right", "Bottom"};
  // Parts are four bytes apart: G of a color is at offset 4 and Bottom of a rectangle at 12. X, Y,
  // Z and W work for any size that has them, the color and rectangle names for four floats only.
  const int count = FloatCount(type.base);
  if (count < 2 || count > 4) return std::nullopt;
  for (int i = 0; i < count; i++) {
    if (part != kParts[i] && !(count == 4 && (part == kColorParts[i] || part == kRectParts[i]))) continue;
    ::voxa::Place place = MakePlace(Storage::Cell32, Scalar(BaseType::Float));
    place.address = [this, address, i] {
      address();
      AddOffset(i * 4);
    };
    place.what = "part " + part;
    return place;
  }
  return std::nullopt;
}

::voxa::Place CodeGenerator::MemberPlace(const Expr& expr) {
  const Expr& object = *expr.operands[0];
  if (std::optional<ComponentRef> component = ResolveComponent(object)) {
    if (component->type.IsArray())
      Fail(expr.pos, "an array has no member '" + expr.text + "'" +
                         (expr.text == "length" ? " to assign: its length is read-only" : ""));
    return PropertyPlace(component->type, component->push, expr);
  }
  // Names, members and elements have a place, so they can be reached without copying them first.
  // Anything else, such as a call, has only a type and is evaluated when the member's address is
  // pushed. The closures below keep a reference to the syntax node, which must outlive them.
  std::optional<::voxa::Place> objectPlace;
  if (object.kind == ExprKind::Name || object.kind == ExprKind::Member || object.kind == ExprKind::Index)
    objectPlace = PlaceOf(object);
  const Ty type = objectPlace ? objectPlace->type : TypeOf(object);
  if (objectPlace && objectPlace->storage == Storage::Inline) {
    auto address = objectPlace->address;
    if (auto part = PartPlace(type, address, expr.text)) return *part;
  } else if (type.IsVector()) {
    // Parts of a vector held by reference address its array's elements.
    static const char* const kParts[] = {"X", "Y", "Z", "W", "R", "G", "B", "A"};
    const int count = FloatCount(type.base);
    // The second half of the names repeats the first as colors, so i % 4 is the element: B is
    // entry 6 and gives element 2. Those names need a vector of four parts, and i % 4 >= count
    // refuses Z on a vec2.
    for (int i = 0; i < 8; i++) {
      if (expr.text != kParts[i] || i % 4 >= count || (i >= 4 && count != 4)) continue;
      ::voxa::Place place = MakePlace(Storage::Cell32, Scalar(BaseType::Float));
      place.address = [this, objectPlace, &object, i] {
        Int(i % 4);
        if (objectPlace)
          Load(*objectPlace);
        else
          Value(object);
        Add<TExpArrayGetElement>();
      };
      place.what = "part " + expr.text;
      return place;
    }
  } else if (type.Is(BaseType::Model)) {
    std::function<void()> push = [this, objectPlace, &object] {
      if (objectPlace)
        Load(*objectPlace);
      else
        Value(object);
    };
    return PropertyPlace(type, push, expr);
  }
  if (type.IsVector()) Fail(expr.pos, TyText(type) + " has no part '" + expr.text + "'");
  Fail(expr.pos, TyText(type) + " has no member '" + expr.text + "'");
}

::voxa::Place CodeGenerator::PropertyPlace(const Ty& componentType, std::function<void()> push, const Expr& member) {
  // When the class is not known, the member is looked up as a TModel's, the same class a declared
  // 'model' uses.
  const TKComponentInfo* cls = componentType.cls ? componentType.cls : GetInfoById(int(ClassId::TModel));
  const TKPropertyList& properties = PropertiesOf(cls);
  const TKProperty* property = properties.GetByName(member.text.c_str());
  if (!property) {
    std::vector<std::string> names;
    for (const TKProperty* candidate : properties) names.push_back(candidate->Name);
    Fail(member.pos,
         std::string(cls->Name) + " has no property '" + member.text + "'" + Suggestion(member.text, names));
  }
  ::voxa::Place place;
  switch (property->Type) {
    case PropType::Float:
    case PropType::Scalar:
      place = MakePlace(Storage::Cell32, Scalar(BaseType::Float));
      break;
    case PropType::Integer:
      place = MakePlace(Storage::Cell32, Scalar(BaseType::Int));
      break;
    case PropType::Byte:
    case PropType::Boolean:
      // A boolean is read as the byte it is stored as. True is stored as 255 in project data, so a
      // script sees a non-zero value but not necessarily 1.
      place = MakePlace(Storage::Byte8, Scalar(BaseType::Byte));
      break;
    case PropType::String:
      place = MakePlace(Storage::Pointer, Scalar(BaseType::String));
      break;
    case PropType::ComponentRef:
      place = MakePlace(Storage::Pointer, Scalar(BaseType::Model, InfoOfType(property->TargetType)));
      break;
    case PropType::Vector3:
      place = MakePlace(Storage::Inline, Scalar(BaseType::Vec3));
      break;
    case PropType::Color:
    case PropType::Rect:
      place = MakePlace(Storage::Inline, Scalar(BaseType::Vec4));
      break;
    default:
      Fail(member.pos, std::string("property '") + property->Name + "' (" + PropTypeName(property->Type) +
                           ") cannot be used in an expression");
  }
  if (property->Type == PropType::ComponentRef) place.reference = property;
  const int32_t propId = property->PropId;
  place.address = [this, push, propId] {
    push();
    PropertyAddress(propId);
  };
  place.what = std::string(cls->Name) + "." + property->Name;
  // PropId 0 is the component's id, which scripts can read but not assign.
  place.readOnly = propId == 0;
  // Writing goes through the setter call, so the component and the id are kept for Store; reading
  // still uses the address. Inline vectors are left out and are written straight into the
  // property's memory.
  if (property->Setter && place.storage != Storage::Inline) {
    place.setter = true;
    place.component = push;
    place.propId = propId;
  }
  return place;
}

void CodeGenerator::CheckReferenceClass(const ::voxa::Place& target, const Expr& value) {
  const Ty type = TypeOf(value);
  // Without a known class, or with a declared 'model', nothing can be decided at compile time, so
  // the value is accepted.
  if (!type.Is(BaseType::Model) || !type.cls || type.anyComponent) return;
  const std::optional<ComponentRef> named = ResolveComponent(value);
  // A component named in the source exists already and is put to the property's own test. For any
  // other value only the class is known, and MayReferTo answers with a sample of it. A property
  // without a test accepts whatever it is given.
  const bool fits = named && named->component
                        ? !target.reference->AcceptsTarget || target.reference->AcceptsTarget(*named->component)
                        : project.MayReferTo(*target.reference, *type.cls);
  if (fits) return;
  const TKComponentInfo* wanted = InfoOfType(target.reference->TargetType);
  Fail(value.pos, "the value of " + target.what + " must be " +
                      (wanted ? std::string("component (") + wanted->Name + ")" : std::string("another component")) +
                      ", not " + TyText(type));
}

::voxa::Place CodeGenerator::ElementPlace(BaseType element, std::function<void()> address, const std::string& what) {
  ::voxa::Place place;
  switch (element) {
    case BaseType::Float:
      place = MakePlace(Storage::Cell32, Scalar(BaseType::Float));
      break;
    case BaseType::Int:
      place = MakePlace(Storage::Cell32, Scalar(BaseType::Int));
      break;
    case BaseType::Byte:
      place = MakePlace(Storage::Byte8, Scalar(BaseType::Byte));
      break;
    case BaseType::String:
      place = MakePlace(Storage::Pointer, Scalar(BaseType::String));
      break;
    case BaseType::Model:
      place = MakePlace(Storage::Pointer, DeclaredModel());
      break;
    default:
      place = MakePlace(Storage::Inline, Scalar(element));
      break;
  }
  place.address = std::move(address);
  place.what = what;
  return place;
}

::voxa::Place CodeGenerator::IndexPlace(const Expr& expr) {
  std::vector<const Expr*> indices;
  const Expr* base = &expr;
  // a[i][j] is an index on an index, with j outermost, so walking inward meets j first. Inserting
  // at the front restores the written order i, j.
  while (base->kind == ExprKind::Index) {
    indices.insert(indices.begin(), base->operands[1].get());
    base = base->operands[0].get();
  }
  const Ty type = TypeOf(*base);
  const int given = int(indices.size());
  auto pushIndices = [this, indices] {
    for (const Expr* index : indices) ValueAs(*index, Scalar(BaseType::Int));
  };
  if (type.IsArray()) {
    if (given != type.arrayDims)
      Fail(expr.pos, "the array takes " + std::to_string(type.arrayDims) + " index" +
                         (type.arrayDims == 1 ? "" : "es") + ", not " + std::to_string(given));
    // The indices are pushed in written order and the array last, the order the element
    // instruction takes them in. The code is emitted when the address is asked for, so building
    // the place for a type check adds no instructions.
    auto address = [this, pushIndices, base] {
      pushIndices();
      Value(*base);
      Add<TExpArrayGetElement>();
    };
    return ElementPlace(type.base, address, "an element");
  }
  const bool matrix = type.Is(BaseType::Mat4);
  if ((type.IsVector() && given == 1) || (matrix && given == 2)) {
    // A matrix is a 4 x 4 float array: row first, as the matrix built-ins address it.
    ::voxa::Place place = MakePlace(Storage::Cell32, Scalar(BaseType::Float));
    place.address = [this, pushIndices, base] {
      pushIndices();
      Value(*base);
      Add<TExpArrayGetElement>();
    };
    place.what = "an element";
    return place;
  }
  Value(*base);
  Fail(expr.pos, "cannot index " + TyText(type) +
                     (matrix || type.IsVector() ? " with " + std::to_string(given) + " index(es)" : ""));
}

Ty CodeGenerator::Load(const ::voxa::Place& place) {
  Ty type = place.type;
  switch (place.storage) {
    case Storage::Local:
      Local(LocalAccess::Load, place.local);
      break;
    case Storage::Cell32:
      place.address();
      Misc(MiscKind::Load32);
      break;
    case Storage::Byte8:
      place.address();
      Misc(MiscKind::Load8);
      break;
    case Storage::Pointer:
      place.address();
      Misc(MiscKind::LoadPointer);
      break;
    // The floats are copied into an array of their own. After "vec3 p = Ship.Position;", a change
    // to p.X leaves the ship where it is, while "Ship.Position.X = 1" writes to the property,
    // because the place of a part uses the address without this copy.
    case Storage::Inline: {
      place.address();
      auto* copy = Add<TExpArrayUtil>();
      copy->Kind = uint8_t(ArrayUtilKind::MemoryToArray);
      copy->ElementType = uint8_t(VariableTypeOf(type.base));
      break;
    }
  }
  return type.Is(BaseType::Byte) ? Scalar(BaseType::Int) : type;
}

void CodeGenerator::Store(const ::voxa::Place& place, SourcePos) {
  // A setter takes the value, then the component, then the property id. The other memory forms
  // expect the address below the value, pushed by the caller, and a local needs the value alone.
  // Nothing is left on the stack, so callers that want the value load it again.
  if (place.setter) {
    place.component();
    Int(place.propId);
    Misc(MiscKind::SetterCall);
    return;
  }
  switch (place.storage) {
    case Storage::Local:
      Local(LocalAccess::Store, place.local);
      break;
    case Storage::Cell32:
      Add<TExpAssign4>();
      break;
    case Storage::Byte8:
      Add<TExpAssign1>();
      break;
    case Storage::Pointer:
      Add<TExpAssignPointer>();
      break;
    case Storage::Inline: {
      auto* copy = Add<TExpArrayUtil>();
      copy->Kind = uint8_t(ArrayUtilKind::ArrayToMemory);
      copy->ElementType = uint8_t(VariableTypeOf(place.type.base));
      break;
    }
  }
}

// ProjectCompiler -------------------------------------------------------------------

bool ProjectCompiler::MayReferTo(const TKProperty& property, const TKComponentInfo& cls) {
  if (!property.AcceptsTarget) return true;
  // The sample is made the first time a pair of property and class is asked about, and later
  // questions get the remembered answer. If no instance of the class can be created, the reference
  // is allowed.
  auto [entry, added] = referableClasses.try_emplace({&property, &cls}, true);
  if (added) {
    std::unique_ptr<TKComponent> sample(CreateComponent(cls.ClassId, nullptr));
    entry->second = !sample || property.AcceptsTarget(*sample);
  }
  return entry->second;
}

TKComponentList* ProjectCompiler::ConstantsList(const std::string& path, SourcePos pos) {
  if (document.root->GetClassId() != ClassId::TKApplication) {
    Error(path, pos, "string literals and extern declarations need an application at the root");
    return nullptr;
  }
  return static_cast<TKApplication*>(document.root)->Constants;
}

const char* ProjectString(const std::string& text) {
  // Copied with its terminator into project memory, since the component keeps the pointer after
  // the script text is gone.
  auto* stored = reinterpret_cast<char*>(AllocateProjectMemory(text.size() + 1));
  std::memcpy(stored, text.c_str(), text.size() + 1);
  return stored;
}

// The writer stores only marked properties, and the rest fall back to their defaults when read. A
// component made by the compiler must therefore pass through here after its last change. Lists
// count as changed when they hold something, other types when they differ from the default.
void MarkChangedStored(ProjectDocument& document, TKComponent& component) {
  for (const TKProperty* property : component.Properties()) {
    if (property->PropId == 0 || property->Transient || !IsStorableType(property->Type)) continue;
    if (IsListType(property->Type)) {
      if (GetProperty(component, *property).List->Count > 0) document.MarkStored(component, *property);
      continue;
    }
    if (!PropTypeRow(property->Type).EqualsDefault(GetProperty(component, *property), property->DefaultValue))
      document.MarkStored(component, *property);
  }
}

TKComponent* ProjectCompiler::StringConstant(const std::string& text, const std::string& path, SourcePos pos) {
  if (text.find('\0') != std::string::npos) {
    Error(path, pos, "a string cannot hold \\0");
    return nullptr;
  }
  // Looked up by the exact text, so a literal used twice gives one component. Both passes and all
  // units share the map.
  if (auto found = stringConstants.find(text); found != stringConstants.end()) return found->second;
  TKComponentList* constants = ConstantsList(path, pos);
  if (!constants) return nullptr;
  auto* constant = Create<TExpStringConstant>(constants);
  constant->Value = ProjectString(text);
  MarkChangedStored(document, *constant);
  // The list on the root has to be marked as well, or the new constant would be left out of the
  // written project along with it.
  document.MarkStored(*document.root, *document.root->Properties().GetByName("Constants"));
  stringConstants[text] = constant;
  return constant;
}

void ProjectCompiler::MarkStoredProperties(TKComponentList& code) {
  for (TKComponent* instruction : code) MarkChangedStored(document, *instruction);
}

// The type as it is spelled in the signature handed to the runtime. A byte goes as an int, which
// is why CallType and CallUser treat byte parameters of extern functions that way; strings,
// components, vectors and matrices go as pointers.
std::string ExternalTypeName(const script::TypeName& type, bool isDouble) {
  if (isDouble) return "double";
  switch (type.base) {
    case BaseType::Void:
      return "void";
    case BaseType::Float:
      return "float";
    case BaseType::Int:
    case BaseType::Byte:
      return "int";
    default:
      return "pointer";
  }
}

void ProjectCompiler::DeclareExtern(const script::FunctionDecl& function, const ScriptSource& source) {
  const BaseType result = function.result.base;
  if (result == BaseType::Vec2 || result == BaseType::Vec3 || result == BaseType::Vec4 || result == BaseType::Mat4)
    Error(source.path, function.pos,
          "an extern function cannot return a vector or a matrix: the memory it points at is not a script vector");
  TKComponentList* constants = ConstantsList(source.path, function.pos);
  if (!constants) return;
  // A reference into the map, so the component created below is remembered for the module, and
  // further functions of the same module add their signatures to it.
  TKExternalLibrary*& library = externalLibraries[function.externModule];
  if (!library) {
    library = Create<TKExternalLibrary>(constants);
    library->ModuleName = ProjectString(function.externModule);
    document.MarkStored(*document.root, *document.root->Properties().GetByName("Constants"));
  }
  // An extern function scale that takes a vec3 and a float and returns nothing gives "void
  // scale(pointer, float)". Doubles are known from separate flags, because the script's own types
  // have no double.
  std::string signature = ExternalTypeName(function.result, function.doubleResult) + " " + function.name + "(";
  for (size_t i = 0; i < function.parameters.size(); i++) {
    const bool isDouble = i < function.doubleParameters.size() && function.doubleParameters[i];
    signature += (i ? ", " : "") + ExternalTypeName(function.parameters[i].type, isDouble);
  }
  signature += ")";
  auto* declaration = Create<TExpStringConstant>(library->DeclarationCode);
  declaration->Value = ProjectString(signature);
  MarkChangedStored(document, *declaration);
  MarkChangedStored(document, *library);
  functions[function.name].external = library;
}

// Project-wide state as the runtime knows it: a TDefineVariable, or a TDefineArray
// for an array, in the application's constants.
TKComponent* ProjectCompiler::CreateVariable(const TypeName& type, TKComponentList& list) {
  if (type.dimensions.empty()) {
    auto* variable = Create<TDefineVariable>(&list);
    variable->VariableType = uint8_t(VariableTypeOf(type.base));
    variable->AfterLoad();
    return variable;
  }
  auto* array = Create<TDefineArray>(&list);
  array->VariableType = uint8_t(VariableTypeOf(type.base));
  array->Dimensions = uint8_t(type.dimensions.size() - 1);
  int32_t* sizes[] = {&array->Size1, &array->Size2, &array->Size3};
  for (size_t i = 0; i < type.dimensions.size(); i++) *sizes[i] = type.dimensions[i];
  return array;
}

void ProjectCompiler::DeclareVariable(const Stmt& declaration, const ScriptSource& source) {
  if (declaration.declType.base == BaseType::Void) {
    Error(source.path, declaration.pos, "a variable cannot be void");
    return;
  }
  const std::string& name = declaration.name;
  // App, CurrentModel and null have a meaning of their own in expressions, and labels are found
  // before variables, so a variable with one of these names could be hidden or confusing to read.
  if (labels.count(name) || libraryVariables.count(name) || name == "App" || name == "CurrentModel" || name == "null") {
    Error(source.path, declaration.pos, "'" + name + "' is already the name of a component or a variable");
    return;
  }
  TKComponentList* constants = ConstantsList(source.path, declaration.pos);
  if (!constants) return;
  TKComponent* variable = CreateVariable(declaration.declType, *constants);
  MarkChangedStored(document, *variable);
  document.MarkStored(*document.root, *document.root->Properties().GetByName("Constants"));
  document.names[variable] = name;
  libraryVariables[name] = variable;
  // CompileLibrary finds the variable again through its declaration. A declaration refused above
  // has no entry, and its initial value is then skipped.
  variableOfDeclaration[&declaration] = variable;
}

// The runtime updates a library only from a list that runs: a refresh of it first in
// OnLoaded runs its initializer before any other code, wherever the library sits.
void ProjectCompiler::InitializeAtLoad(TKLibrary& library) {
  // The cast holds because this is reached only when a variable was created, and ConstantsList
  // refuses to create one unless the root is an application.
  auto& app = static_cast<TKApplication&>(*document.root);
  auto* refresh = Create<TRefreshContent>(app.OnLoaded);
  refresh->Component = &library;
  // Create appends the refresh, and the rotation moves it behind those added before: with two
  // earlier ones, [R1, R2, A, B, R3] becomes [R1, R2, R3, A, B]. Libraries are therefore
  // initialized in their own order and ahead of what the project had in OnLoaded.
  std::rotate(app.OnLoaded->begin() + loadRefreshes++, app.OnLoaded->end() - 1, app.OnLoaded->end());
  document.MarkLabelled(library);
  MarkChangedStored(document, *refresh);
  document.MarkStored(app, *app.Properties().GetByName("OnLoaded"));
}

void ProjectCompiler::DeclareLibrary(const ScriptSource& source) {
  // Held on the heap so that the addresses of its functions and declarations stay the same when
  // ownership moves to librarySources. What could be parsed is declared even after syntax errors,
  // which keeps calls from elsewhere from being reported as unknown.
  auto library = std::make_unique<script::LibrarySource>(script::ParseLibrary(source.text));
  for (const script::SyntaxError& error : library->errors) Error(source.path, error.pos, error.what());
  for (const auto& stmt : library->variables) {
    if (stmt->kind == StmtKind::Declaration) DeclareVariable(*stmt, source);
    for (const auto& grouped : stmt->body) DeclareVariable(*grouped, source);
  }
  for (const script::FunctionDecl& function : library->functions) {
    // The first definition wins and later ones are reported. A function with a body may not use a
    // built-in's name, while an extern declaration may, and calls then go to the extern.
    if (functions.count(function.name) || (!function.isExtern && FindBuiltin(std::string_view(function.name)))) {
      Error(source.path, function.pos, "function '" + function.name + "' is already defined");
      continue;
    }
    FunctionInfo& info = functions[function.name];
    info.decl = &function;
    info.library = static_cast<TKLibrary*>(source.owner);
    info.path = source.path;
    if (function.isExtern) DeclareExtern(function, source);
  }
  librarySources.push_back(std::move(library));
}

void ProjectCompiler::CompileLibrary(const ScriptSource& source, const script::LibrarySource& library) {
  auto* owner = static_cast<TKLibrary*>(source.owner);
  TKComponentList* code = owner->Code;
  if (code->Count > 0) {
    Error(source.path, SourcePos{}, "a library has either \"Source\" or \"Code\", not both");
    return;
  }
  // Collects the variables that were accepted and have an initial value, in source order, looking
  // into grouped declarations. A library with nothing here and no init block gets no initializer.
  std::vector<std::pair<const Stmt*, TKComponent*>> initialized;
  for (const auto& stmt : library.variables) {
    std::vector<const Stmt*> declarations = {stmt.get()};
    if (stmt->kind == StmtKind::Block) {
      declarations.clear();
      for (const auto& grouped : stmt->body) declarations.push_back(grouped.get());
    }
    for (const Stmt* declaration : declarations)
      if (auto found = variableOfDeclaration.find(declaration);
          found != variableOfDeclaration.end() && declaration->expr)
        initialized.emplace_back(declaration, found->second);
  }
  // The initializer must be generated before any function: it is then the first code of the
  // library, which is where LibraryFunctionEntries expects it when HasInitializer is set. One that
  // failed to parse has already been reported.
  if ((library.initializer || !initialized.empty()) && !library.initializerFailed) {
    Generating([&] {
      CodeGenerator(*this, code, source.path, owner).CompileInitializer(library.initializer.get(), initialized);
    });
    owner->HasInitializer = kTrue;
  }
  if (!initialized.empty()) InitializeAtLoad(*owner);
  for (const script::FunctionDecl& function : library.functions) {
    if (function.isExtern) continue;
    // Looked up, not made: a function refused as already defined has no entry of its own.
    const auto found = functions.find(function.name);
    if (found == functions.end() || found->second.decl != &function || function.bodyFailed) continue;
    FunctionInfo& info = found->second;
    // The entry is the position of the frame about to be added, so it has to be taken before
    // generation.
    info.entry = code->Count;
    Generating([&] { CodeGenerator(*this, code, source.path, owner).CompileFunction(function, owner); });
  }
  MarkChangedStored(document, *owner);
  MarkStoredProperties(*code);
}

void ProjectCompiler::CompileCodeList(const ScriptSource& source) {
  script::CodeSource code = script::ParseCode(source.text);
  for (const script::SyntaxError& error : code.errors) Error(source.path, error.pos, error.what());
  // A code list with a syntax error is not resolved at all, whereas in a library the functions
  // that did parse are still checked.
  if (!code.errors.empty()) return;
  TKComponentList* list = GetProperty(*source.owner, *source.property).List;
  Generating([&] { CodeGenerator(*this, list, source.path, source.owner).CompileCode(code, *source.property); });
  MarkStoredProperties(*list);
}

void ProjectCompiler::Compile(const std::vector<ScriptSource>& sources) {
  for (const auto& [name, component] : labels) labelOf[component] = name;
  std::vector<const ScriptSource*> libraries;
  // A source without a property is a library. All of them are declared before any is compiled, so
  // libraries may use one another's functions and variables in any order.
  for (const ScriptSource& source : sources)
    if (!source.property) {
      libraries.push_back(&source);
      DeclareLibrary(source);
    }
  for (size_t i = 0; i < libraries.size(); i++)
    if (librarySources[i]) CompileLibrary(*libraries[i], *librarySources[i]);
  for (const ScriptSource& source : sources)
    if (source.property) CompileCodeList(source);
  // Every function has its entry by now. The index is written after the calls were marked the
  // first time, so they are marked again; otherwise an entry other than the default would not be
  // stored.
  for (auto& [call, function] : callFixups) call->EntryIndex = function->entry;
  for (auto& [call, function] : callFixups) MarkChangedStored(document, *call);
  // Thrown after all units have run, so one build reports the errors of libraries and code lists
  // together. By then the document already holds the components made so far, so a caller that
  // catches this has a partly compiled document.
  if (!errors.empty()) throw ScriptCompileError(errors);
}

}  // namespace

void CompileScripts(ProjectDocument& document, const std::map<std::string, TKComponent*>& labels,
                    const std::vector<ScriptSource>& sources) {
  ProjectCompiler(document, labels).Compile(sources);
}

}  // namespace voxa
