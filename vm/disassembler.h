// Code lists as text, one instruction a line: its position, its class and its
// operands, codes by name, jump targets as positions, property ids with their
// names where the code shows the class.
//
//      3  TExpOpBinaryFloat  Kind=Mul
//      7  TExpJump  Kind=Less OperandType=Int -> 12
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/component.h"

namespace voxa {

// How a referenced component is written (the disassembler knows no paths).
using ComponentDescriber = std::function<std::string(const TKComponent& component)>;

std::string DisassembleInstruction(TKComponent& instruction, int32_t position, const ComponentDescriber& describe);
// Entries name positions (a library's functions); each heads its position's line.
std::string Disassemble(const TKComponentList& code, const ComponentDescriber& describe,
                        const std::map<int32_t, std::string>& entries = {});

}  // namespace voxa
