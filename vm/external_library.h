// Calls from scripts into functions of dynamic libraries.
//
// On a 64-bit platform floats, integers and pointers travel in different
// registers, so each call site needs its argument types. They come from a typed
// declaration in the library's DeclarationCode (a string constant such as
// "float cosf(float)") or else from the instructions that push the arguments,
// when the call site's code list is decoded. A call site whose types cannot be
// told is a fatal error then, never a wrong call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/component.h"
#include "vm/expressions.h"

namespace voxa {

// Loaded on the first call of one of its functions, not at project load.
class TKExternalLibrary : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TKExternalLibrary;
  void DefineProperties(TKPropertyList& list) override;

  const char* ModuleName = nullptr;
  // Without meaning on this platform: the calling convention is the C one.
  uint8_t CallingConvention = 0;
  TKComponentList* BeforeInitCode = nullptr;
  TKComponentList* DeclarationCode = nullptr;

  std::atomic<void*> ModuleHandle{nullptr};
};

enum class ExternalType : uint8_t { Void, Float, Double, Int, Long, Pointer };

// The types of one call: from a declaration or derived from the code.
struct ExternalSignature {
  ExternalType result = ExternalType::Void;
  std::vector<ExternalType> parameters;

  bool operator==(const ExternalSignature& other) const = default;
};

// "float cosf(float)"; nothing when the text is not a declaration.
struct ExternalDeclaration {
  std::string name;
  ExternalSignature signature;
};
std::optional<ExternalDeclaration> ParseExternalDeclaration(const char* text);

struct ExternalCallPlan;

class TExpExternalFuncCall : public TExpBase {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TExpExternalFuncCall;
  TExpExternalFuncCall();
  ~TExpExternalFuncCall() override;
  void DefineProperties(TKPropertyList& list) override;

  TKExternalLibrary* Library = nullptr;
  const char* FunctionName = nullptr;
  int32_t ArgumentCount = 0;
  // A variable type code: 0 float, 10 no result, strings, references, matrices
  // and vectors a pointer, anything else a 32-bit integer.
  uint8_t ReturnType = 0;

  // Resolved once per call site, on its first execution.
  std::atomic<void*> ProcAddress{nullptr};
  // Made when the call site's code list is decoded.
  std::unique_ptr<ExternalCallPlan> Plan;
};

constexpr int32_t kMaxExternalArguments = 32;

struct DecodedOp;
struct ExecutionEnvironment;

// Decoder hook: gives the call at ops[index] its types, from the declaration of
// its function or from the operations before it (ops are not yet fused). A
// declared result decides over ReturnType, and the op's stack effect follows it.
void PrepareExternalCall(DecodedOp* ops, int32_t count, int32_t index);
// The result type of a prepared call site, for a call whose argument it is.
ExternalType ExternalResultType(const TExpExternalFuncCall& call);
// Pops the arguments, makes the call and pushes the result.
void CallExternal(ExecutionEnvironment& environment, TExpExternalFuncCall& call);

}  // namespace voxa
