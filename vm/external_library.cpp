/*
 * Lets scripts call functions in native dynamic libraries through libffi. When a code list is
 * decoded, PrepareExternalCall checks the call site, takes the argument types from the library's
 * declarations or works them out from the operations that push the arguments, and stores the
 * result as the call's plan. When the call runs, CallExternal requires that plan, finds the
 * function's address on first use, copies the stack cells into typed slots, calls, and pushes the
 * result. Library handles and addresses are cached in atomics, and the slow path that fills them
 * runs under loadLock.
 */
#include "vm/external_library.h"

#if VOXA_EXTERNAL_LIBRARIES
#include <ffi.h>
#endif

#include <cctype>
#include <cstring>
#include <mutex>

#include "core/fatal_error.h"
#include "platform/files_and_libraries.h"
#include "platform/platform.h"
#include "vm/builtins.h"
#include "vm/decoded_code.h"
#include "vm/strings.h"
#include "vm/variables.h"

namespace voxa {

// What a call site needs at run time. The cif keeps a pointer to the elements of argumentTypes, so
// that vector must stay unchanged and alive as long as the cif is used.
struct ExternalCallPlan {
  ExternalSignature signature;
#if VOXA_EXTERNAL_LIBRARIES
  ffi_cif cif{};
  std::vector<ffi_type*> argumentTypes;
#endif
};

// Defined after ExternalCallPlan so that destroying Plan sees the complete type.
TExpExternalFuncCall::TExpExternalFuncCall() = default;
TExpExternalFuncCall::~TExpExternalFuncCall() = default;

// The two code lists are used differently: BeforeInitCode is executed by LoadLibraryOnce, while
// DeclarationCode is only searched for string constants by DeclaredSignature.
void TKExternalLibrary::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddString("ModuleName", ModuleName).MarkManagedRoot().Describe("file name of the dynamic library");
  list.AddByte("CallingConvention", CallingConvention).Describe("calling convention of its functions");
  list.AddExpression("BeforeInitCode", BeforeInitCode).Describe("code run before the library is loaded");
  list.AddExpression("DeclarationCode", DeclarationCode).Describe("declarations of the library's functions");
}

// ReturnType decides the result only when the library has no declaration for the function.
void TExpExternalFuncCall::DefineProperties(TKPropertyList& list) {
  TExpBase::DefineProperties(list);
  list.AddComponentRef("Library", Library).Describe("the TKExternalLibrary");
  list.AddString("FunctionName", FunctionName).Describe("name of the function in the library");
  list.AddInteger("ArgumentCount", ArgumentCount).Describe("arguments taken from the stack");
  list.AddByte("ReturnType", ReturnType).Describe("type of the result");
}

// Declarations ----------------------------------------------------------------------

namespace {

std::optional<ExternalType> TypeNamed(const std::string& name) {
  // clang-format off
  static const struct { const char* name; ExternalType type; } kTypes[] = {
      {"void", ExternalType::Void}, {"float", ExternalType::Float}, {"double", ExternalType::Double},
      {"int", ExternalType::Int},   {"long", ExternalType::Long},   {"pointer", ExternalType::Pointer}};
  // clang-format on
  for (const auto& entry : kTypes)
    if (name == entry.name) return entry.type;
  // No match is an ordinary answer: ParseExternalDeclaration also asks this to make sure that a
  // function's name is not a type name.
  return std::nullopt;
}

// Words and the punctuation "(", ",", ")".
std::vector<std::string> Tokens(const char* text) {
  // "int add(int, float)" becomes the seven tokens int, add, (, int, the comma, float and ). No
  // token is ever empty.
  std::vector<std::string> tokens;
  for (const char* p = text; *p;) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (std::isspace(c)) {
      p++;
    } else if (c == '(' || c == ')' || c == ',') {
      tokens.emplace_back(1, char(c));
      p++;
    } else {
      const char* start = p;
      while (*p && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) p++;
      // The empty list fails the caller's size check, so a single stray character such as '*'
      // rejects the whole declaration.
      if (p == start) return {};  // a character no declaration holds
      tokens.emplace_back(start, p);
    }
  }
  return tokens;
}

}  // namespace

// Accepts a result type, a name and a parenthesised list of bare types; parameter names are not
// part of the form. Anything else gives nullopt rather than an error.
std::optional<ExternalDeclaration> ParseExternalDeclaration(const char* text) {
  if (!text) return std::nullopt;
  const std::vector<std::string> tokens = Tokens(text);
  // The shortest valid text, such as "void f()", has exactly four tokens.
  if (tokens.size() < 4 || tokens[2] != "(" || tokens.back() != ")") return std::nullopt;
  const std::optional<ExternalType> result = TypeNamed(tokens[0]);
  const bool nameStartsWell = std::isalpha(static_cast<unsigned char>(tokens[1][0])) || tokens[1][0] == '_';
  if (!result || TypeNamed(tokens[1]) || !nameStartsWell) return std::nullopt;
  ExternalDeclaration declaration{tokens[1], {*result, {}}};
  const size_t last = tokens.size() - 1;
  // Types sit at the odd positions from 3 on, with commas between them. For "int add(int, float)"
  // last is 6, so i takes 3 and 5. Void is refused as a parameter, so an empty list is written
  // "()".
  for (size_t i = 3; i < last; i += 2) {
    const std::optional<ExternalType> parameter = TypeNamed(tokens[i]);
    if (!parameter || *parameter == ExternalType::Void) return std::nullopt;
    declaration.signature.parameters.push_back(*parameter);
    if (i + 1 < last && tokens[i + 1] != ",") return std::nullopt;
    // In "int f(int,)" last is 5, and the comma at 4 is followed directly by the closing
    // parenthesis.
    if (i + 1 < last && i + 2 == last) return std::nullopt;  // a trailing comma
  }
  return declaration;
}

// Preparing a call site ----------------------------------------------------------------

namespace {

std::string FunctionNameOf(const TExpExternalFuncCall& call) { return call.FunctionName ? call.FunctionName : ""; }

// Library and FunctionName must already have passed CheckCallSite. The first matching declaration
// wins. Items that are not string constants and texts that do not parse are passed over, so a
// misspelled declaration counts as none and the types are worked out from the code instead.
std::optional<ExternalSignature> DeclaredSignature(const TExpExternalFuncCall& call) {
  const TKComponentList* declarations = call.Library->DeclarationCode;
  if (!declarations) return std::nullopt;
  for (int32_t i = 0; i < declarations->Count; i++) {
    const auto* text = dynamic_cast<const TExpStringConstant*>(declarations->At(i));
    if (!text) continue;
    std::optional<ExternalDeclaration> declaration = ParseExternalDeclaration(text->Value);
    if (declaration && declaration->name == call.FunctionName) return declaration->signature;
  }
  return std::nullopt;
}

// Types without a case of their own are taken as 32-bit integers. Double and Long never result
// from this mapping; a function returning either needs a declaration.
ExternalType ResultTypeFromCode(uint8_t returnType) {
  switch (VariableType(returnType)) {
    case VariableType::Float:
      return ExternalType::Float;
    case VariableType::None:
      return ExternalType::Void;
    case VariableType::String:
    case VariableType::Component:
    case VariableType::Matrix:
    case VariableType::Vector2:
    case VariableType::Vector3:
    case VariableType::Vector4:
      return ExternalType::Pointer;
    default:
      return ExternalType::Int;
  }
}

// What a cell holds, as far as the code tells.
enum class CellKind : uint8_t { Unknown, Float, Int, Pointer };

CellKind KindOfType(ExternalType type) {
  switch (type) {
    case ExternalType::Float:
    case ExternalType::Double:
      return CellKind::Float;
    case ExternalType::Int:
    case ExternalType::Long:
      return CellKind::Int;
    case ExternalType::Pointer:
      return CellKind::Pointer;
    default:
      return CellKind::Unknown;
  }
}

// A builtin without a result is Unknown; results that are neither float nor integer count as
// pointers.
CellKind KindOfBuiltinResult(uint8_t functionId) {
  const Builtin* builtin = FindBuiltin(functionId);
  if (!builtin) return CellKind::Unknown;
  switch (builtin->result) {
    case BuiltinResult::None:
      return CellKind::Unknown;
    case BuiltinResult::Float:
      return CellKind::Float;
    case BuiltinResult::Int:
      return CellKind::Int;
    default:
      return CellKind::Pointer;
  }
}

// Load32 of a property named by LoadComponent, LoadPropOffset, AddToPointer.
CellKind KindOfPropertyLoad(const DecodedOp* ops, int32_t index) {
  // A 32-bit load alone does not show whether the cell is a float or an integer, so the answer
  // comes from the property's type. That works only for this exact run of operations, ending with
  // the load at index; any other way of forming the address stays Unknown.
  if (index < 3 || ops[index - 1].single != Op::AddToPointer || ops[index - 2].single != Op::LoadPropOffset ||
      ops[index - 3].single != Op::LoadComponent)
    return CellKind::Unknown;
  auto* component = static_cast<TKComponent*>(ops[index - 3].extra.pointer);
  if (!component) return CellKind::Unknown;
  const int32_t propId = As<TExpLoadPropOffset>(ops[index - 2].source)->PropId;
  const TKProperty* property = GetProperties(*component).GetById(propId);
  if (!property) return CellKind::Unknown;
  switch (property->Type) {
    case PropType::Float:
    case PropType::Scalar:
      return CellKind::Float;
    case PropType::Integer:
      return CellKind::Int;
    default:
      return CellKind::Unknown;
  }
}

// The kind of the cell-th cell (0: the lowest) that ops[index] pushes.
CellKind KindPushed(const DecodedOp* ops, int32_t index, int32_t cell) {
  const DecodedOp& op = ops[index];
  switch (op.single) {
    case Op::Constant:
      // One operation serves both kinds of constant, so the source component's class decides.
      return op.source->GetClassId() == ClassId::TExpConstantFloat ? CellKind::Float : CellKind::Int;
    case Op::FloatAdd:
    case Op::FloatSub:
    case Op::FloatMul:
    case Op::FloatDiv:
    case Op::Sin:
    case Op::Frac:
    case Op::Sqrt:
    case Op::IntToFloat:
      return CellKind::Float;
    case Op::IntAdd:
    case Op::IntSub:
    case Op::IntMul:
    case Op::IntDiv:
    case Op::IntOr:
    case Op::IntAnd:
    case Op::IntShl:
    case Op::IntShr:
    case Op::IntXor:
    case Op::IntMod:
    case Op::FloatToInt:
    case Op::NotInt:
    case Op::LogicalNot:
    case Op::Load8:
      return CellKind::Int;
    case Op::LoadPropOffset:
      // Of the cells pushed here the lowest is the pointer and the one above it an integer, which
      // is why the cell number matters.
      return cell == 0 ? CellKind::Pointer : CellKind::Int;
    case Op::LoadComponent:
    case Op::LoadModelDefined:
    case Op::PushModel:
    case Op::PushNull:
    case Op::LoadPointer:
    case Op::StringConcat:
    case Op::AddToPointer:
    case Op::LocalAddress:
    case Op::ArrayData:
    case Op::BinaryData:
    case Op::Vector3View:
    case Op::Vector4View:
    case Op::RawMemMatrix:
    case Op::RawMemVector:
    case Op::RawMemNone:
    case Op::MemoryToArray:
      return CellKind::Pointer;
    case Op::CallFunction:
    case Op::CallPointerFunction:
    case Op::CallMatrixFunction:
      return KindOfBuiltinResult(uint8_t(op.value));
    case Op::ExternalCall:
      // An earlier external call answers from its plan, or from its ReturnType as long as it has
      // no plan.
      return KindOfType(ExternalResultType(*As<TExpExternalFuncCall>(op.source)));
    case Op::Load32:
      return KindOfPropertyLoad(ops, index);
    default:
      return CellKind::Unknown;
  }
}

// Operations whose stack effect the walk can go back through.
bool Walkable(const DecodedOp& op) {
  // These calls are accepted whatever their flow, because their pops and pushes describe them
  // fully. Other operations must run straight on, so the walk stops at jumps, for instance.
  switch (op.single) {
    case Op::CallFunction:
    case Op::CallPointerFunction:
    case Op::CallMatrixFunction:
    case Op::ExternalCall:
      return true;
    default:
      return RowOf(op.single).flow == Flow::Straight;
  }
}

// Marks each position that some jump or switch can reach. There is one extra element because a
// jump may lead just past the last operation; targets outside 0..count are ignored.
std::vector<bool> JumpTargets(const DecodedOp* ops, int32_t count) {
  std::vector<bool> targets(size_t(count) + 1, false);
  const auto mark = [&](int32_t index, int32_t distance) {
    const int64_t target = int64_t(index) + distance + 1;
    if (target >= 0 && target <= count) targets[size_t(target)] = true;
  };
  for (int32_t i = 0; i < count; i++) {
    const Flow flow = RowOf(ops[i].single).flow;
    if (flow == Flow::Jump) mark(i, ops[i].value);
    if (flow != Flow::Switch) continue;
    const auto* table = As<TExpSwitchTable>(ops[i].source);
    mark(i, table->DefaultDistance);
    // HighValue is included: LowValue 2 and HighValue 4 give k = 0, 1, 2. The 64-bit difference
    // cannot overflow for any pair of bounds.
    for (int64_t k = 0; k <= int64_t(table->HighValue) - table->LowValue; k++) {
      int32_t distance;
      std::memcpy(&distance, ops[i].extra.distances + 4 * k, 4);
      mark(i, distance);
    }
  }
  return targets;
}

// The argument number comes in from 0 and is shown from 1.
[[noreturn]] void CannotTell(const TExpExternalFuncCall& call, int32_t argument) {
  Malformed(&call, "the type of argument " + std::to_string(argument + 1) + " of external function \"" +
                       FunctionNameOf(call) +
                       "\" cannot be told from the code that pushes it; declare the function in its "
                       "library's DeclarationCode");
}

// Walks back from the call to the latest operation that wrote each argument's cell.
std::vector<CellKind> ArgumentKinds(const DecodedOp* ops, int32_t count, int32_t index) {
  // Example: f(1.5, 2 + 3) is decoded as float constant, two integer constants, IntAdd, call.
  // Going back, IntAdd writes argument 0 - 1 + 0 + 2 = 1, an Int, and depthAfter becomes 1. The
  // constant 3 then lands at index 2, outside the arguments, and the constant 2 at index 1, which
  // is already known. With depthAfter at -1, the float constant gives argument 0.
  const TExpExternalFuncCall& call = *As<TExpExternalFuncCall>(ops[index].source);
  const int32_t arguments = call.ArgumentCount;
  std::vector<CellKind> kinds(size_t(arguments), CellKind::Unknown);
  if (arguments == 0) return kinds;
  const std::vector<bool> targets = JumpTargets(ops, count);
  int32_t unresolved = arguments;
  // Depths relative to the depth at the call; argument k sits at k - arguments.
  int32_t depthAfter = 0;
  for (int32_t j = index - 1; j >= 0; j--) {
    // If the operation after j can be jumped to, another path may have written the cells, so what
    // stands before it proves nothing. This includes a jump straight to the call. Arguments are
    // settled from the last to the first, so unresolved - 1 is the highest one still open.
    if (targets[size_t(j + 1)] || !Walkable(ops[j])) CannotTell(call, unresolved - 1);
    const int32_t pops = ops[j].pops, pushes = ops[j].pushes;
    for (int32_t cell = 0; cell < pushes; cell++) {
      const int32_t argument = depthAfter - pushes + cell + arguments;
      // Cells outside the arguments are intermediate values. A kind already found comes from a
      // later write, which is the one the call sees, so it is kept.
      if (argument < 0 || argument >= arguments || kinds[size_t(argument)] != CellKind::Unknown) continue;
      kinds[size_t(argument)] = KindPushed(ops, j, cell);
      if (kinds[size_t(argument)] == CellKind::Unknown) CannotTell(call, argument);
      unresolved--;
    }
    if (unresolved == 0) return kinds;
    // Steps back over operation j: its pushes are undone and its pops restored, giving the depth
    // before it.
    depthAfter += pops - pushes;
  }
  // The list began before all cells were found. As they are settled from the top down, the first
  // argument is certainly among the missing ones.
  CannotTell(call, 0);
}

// Unknown does not get this far, since ArgumentKinds fails on it. Double and Long parameters
// cannot be worked out this way and need a declaration.
ExternalType TypeOfKind(CellKind kind) {
  switch (kind) {
    case CellKind::Float:
      return ExternalType::Float;
    case CellKind::Int:
      return ExternalType::Int;
    default:
      return ExternalType::Pointer;
  }
}

#if VOXA_EXTERNAL_LIBRARIES
// Long is 64 bits wide here on every platform, even where C's long has 32.
ffi_type* FfiType(ExternalType type) {
  switch (type) {
    case ExternalType::Void:
      return &ffi_type_void;
    case ExternalType::Float:
      return &ffi_type_float;
    case ExternalType::Double:
      return &ffi_type_double;
    case ExternalType::Int:
      return &ffi_type_sint32;
    case ExternalType::Long:
      return &ffi_type_sint64;
    case ExternalType::Pointer:
      return &ffi_type_pointer;
  }
  return &ffi_type_void;
}
#endif

// Has to run before the signature is sought, as that step dereferences Library and FunctionName.
// The upper limit on ArgumentCount also keeps CallExternal within its fixed-size arrays.
void CheckCallSite(const TExpExternalFuncCall& call) {
  if (!call.Library) Malformed(&call, "external call without a library");
  if (!call.FunctionName || !*call.FunctionName) Malformed(&call, "external call without a function name");
  if (call.ArgumentCount < 0 || call.ArgumentCount > kMaxExternalArguments)
    Malformed(&call, "external function \"" + FunctionNameOf(call) + "\" with " + std::to_string(call.ArgumentCount) +
                         " arguments (at most " + std::to_string(kMaxExternalArguments) + ")");
}

// A declaration takes precedence over what the code suggests, but its parameter count must equal
// the call's. Otherwise the call would take the wrong number of cells from the stack.
ExternalSignature SignatureOf(const DecodedOp* ops, int32_t count, int32_t index) {
  const TExpExternalFuncCall& call = *As<TExpExternalFuncCall>(ops[index].source);
  if (std::optional<ExternalSignature> declared = DeclaredSignature(call)) {
    if (int32_t(declared->parameters.size()) != call.ArgumentCount)
      Malformed(&call, "external function \"" + FunctionNameOf(call) + "\" is declared with " +
                           std::to_string(declared->parameters.size()) + " parameters but called with " +
                           std::to_string(call.ArgumentCount) + " arguments");
    return *declared;
  }
  ExternalSignature derived{ResultTypeFromCode(call.ReturnType), {}};
  for (CellKind kind : ArgumentKinds(ops, count, index)) derived.parameters.push_back(TypeOfKind(kind));
  return derived;
}

}  // namespace

// Prepares the call at ops[index] and corrects its push count, which later walks over the same
// list rely on. An unusable call site ends in Malformed, before any plan is replaced.
void PrepareExternalCall(DecodedOp* ops, int32_t count, int32_t index) {
  auto& call = *As<TExpExternalFuncCall>(ops[index].source);
  CheckCallSite(call);
  ExternalSignature signature = SignatureOf(ops, count, index);
  // A project edited by hand may give ReturnType another result than the
  // declaration: the cells later code and later call sites expect are the call's.
  ops[index].pushes = signature.result == ExternalType::Void ? 0 : 1;
  // A list decoded again keeps a plan with the same types: a run may be using it.
  if (call.Plan && call.Plan->signature == signature) return;
  // Built aside and handed to the call only once libffi has accepted the signature, so a call
  // never holds a half-made plan.
  auto plan = std::make_unique<ExternalCallPlan>();
  plan->signature = std::move(signature);
#if VOXA_EXTERNAL_LIBRARIES
  // Filled completely before ffi_prep_cif, because a later push_back could move the elements the
  // cif points to.
  for (ExternalType type : plan->signature.parameters) plan->argumentTypes.push_back(FfiType(type));
  if (ffi_prep_cif(&plan->cif, FFI_DEFAULT_ABI, unsigned(plan->argumentTypes.size()), FfiType(plan->signature.result),
                   plan->argumentTypes.data()) != FFI_OK)
    Malformed(&call, "external function \"" + FunctionNameOf(call) + "\" has a signature this platform cannot call");
#endif
  call.Plan = std::move(plan);
}

// Without a plan the answer rests on ReturnType; a call without a library gives Void, which the
// argument walk treats as unknown.
ExternalType ExternalResultType(const TExpExternalFuncCall& call) {
  if (call.Plan) return call.Plan->signature.result;
  return call.Library ? ResultTypeFromCode(call.ReturnType) : ExternalType::Void;
}

// Calling -----------------------------------------------------------------------------------

namespace {

// Recursive: BeforeInitCode may itself call into a library.
std::recursive_mutex loadLock;

// Called by Resolve with loadLock held, so two threads cannot load the same library at once.
void* LoadLibraryOnce(TKExternalLibrary& library) {
  if (void* handle = library.ModuleHandle.load(std::memory_order_acquire)) return handle;
  // A page cannot load native code: a project that calls a library cannot run there.
  if (!VOXA_EXTERNAL_LIBRARIES)
    FatalError("The library \"" + std::string(library.ModuleName ? library.ModuleName : "") +
               "\" cannot be loaded: external libraries are not available in the browser");
  // Runs before ModuleName is looked at, so this code can still influence which file is loaded.
  if (library.BeforeInitCode && library.BeforeInitCode->Count > 0) RunCode(library.BeforeInitCode);
  if (!library.ModuleName || !*library.ModuleName) FatalError("An external library has no ModuleName");
  std::string failure;
  void* handle = LoadDynamicLibrary(library.ModuleName, failure);
  if (!handle) FatalError("The library \"" + std::string(library.ModuleName) + "\" cannot be loaded: " + failure);
  // Stored only after loading succeeded; the release pairs with the acquire load above.
  library.ModuleHandle.store(handle, std::memory_order_release);
  return handle;
}

// The slow path of CallExternal, which tests ProcAddress without the lock. The address is tested
// again once the lock is held, since another thread may have found it while this one waited.
void* Resolve(TExpExternalFuncCall& call) {
  std::lock_guard guard(loadLock);
  if (void* address = call.ProcAddress.load(std::memory_order_acquire)) return address;
  void* library = LoadLibraryOnce(*call.Library);
  std::string failure;
  void* address = GetLibraryProc(library, call.FunctionName, &failure);
  // Graphics extension functions are often not exported by the library itself, so the graphics
  // system is asked second. The failure text still gives the reason from the first lookup.
  if (!address) address = GetImplementedGLProcAddress(call.FunctionName);
  if (!address)
    FatalError("The function \"" + FunctionNameOf(call) + "\" is neither in the library \"" + call.Library->ModuleName +
               "\" nor a graphics extension: " + failure);
  call.ProcAddress.store(address, std::memory_order_release);
  return address;
}

// libffi reads each argument through a pointer to a value of its declared type; the union gives
// one slot that can hold any of them.
union ArgumentSlot {
  float f;
  double d;
  int32_t i;
  int64_t l;
  void* p;
};

// Cells supply only floats, 32-bit integers and pointers, so Double is widened from a float and
// Long is sign-extended: -1 stays -1 in 64 bits.
void SetArgument(ArgumentSlot& slot, ExternalType type, StackCell cell) {
  switch (type) {
    case ExternalType::Float:
      slot.f = cell.AsFloat();
      return;
    case ExternalType::Double:
      slot.d = double(cell.AsFloat());
      return;
    case ExternalType::Int:
      slot.i = cell.AsInt();
      return;
    case ExternalType::Long:
      slot.l = int64_t(cell.AsInt());
      return;
    default:
      slot.p = cell.AsPointer();
      return;
  }
}

// libffi widens integer results narrower than a register to ffi_arg, so an Int result has to be
// read through that type and then narrowed.
union ResultSlot {
#if VOXA_EXTERNAL_LIBRARIES
  ffi_arg integer;
#else
  int32_t integer;
#endif
  float f;
  double d;
  int64_t l;
  void* p;
};

// The result is brought back to cell size: a Double is rounded to float, and a Long keeps its low
// 32 bits, so 4294967301 arrives as 5. Void pushes nothing, matching the push count set by
// PrepareExternalCall.
void PushResult(ExecutionEnvironment& environment, ExternalType type, const ResultSlot& result) {
  switch (type) {
    case ExternalType::Void:
      return;
    case ExternalType::Float:
      return environment.PushFloat(result.f);
    case ExternalType::Double:
      return environment.PushFloat(float(result.d));
    case ExternalType::Int:
      return environment.PushInt(int32_t(result.integer));
    case ExternalType::Long:
      return environment.PushInt(int32_t(result.l));
    case ExternalType::Pointer:
      return environment.PushPointer(result.p);
  }
}

}  // namespace

// Runs on every external call, so once the address is cached it takes no lock.
void CallExternal(ExecutionEnvironment& environment, TExpExternalFuncCall& call) {
  ExternalCallPlan* plan = call.Plan.get();
  if (!plan) Malformed(&call, "external call that was never decoded");
  void* address = call.ProcAddress.load(std::memory_order_acquire);
  if (!address) address = Resolve(call);
  const std::vector<ExternalType>& parameters = plan->signature.parameters;
  const int32_t count = int32_t(parameters.size());
  ArgumentSlot slots[kMaxExternalArguments];
  void* values[kMaxExternalArguments];
  // The first argument lies deepest: with StackPointer 10 and three arguments, base is 7 and cells
  // 7 to 9 become arguments 0 to 2.
  const int32_t base = environment.StackPointer - count;
  if (base < 0) environment.StackUnderflow();
  for (int32_t i = 0; i < count; i++) {
    SetArgument(slots[i], parameters[size_t(i)], environment.Stack[base + i]);
    values[i] = &slots[i];
  }
  // The arguments are removed by the caller here, so a result takes the cell where the first
  // argument was.
  environment.StackPointer = base;
  ResultSlot result{};
#if VOXA_EXTERNAL_LIBRARIES
  ffi_call(&plan->cif, FFI_FN(address), &result, values);
#endif
  // A string passed as a buffer may come back with other bytes.
  StringsMayHaveChanged();
  PushResult(environment, plan->signature.result, result);
}

}  // namespace voxa
