// The script language's syntax: tokens, the tree the parser builds and the
// parser itself. Names are resolved and types checked later (script_compiler).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxa::script {

struct SourcePos {
  int line = 1, column = 1;
};

// A fault in the source. The parser goes on at the next statement or function, so
// a source may have several; a fault in a token or too deep a nesting ends it.
class SyntaxError : public std::runtime_error {
 public:
  SyntaxError(SourcePos pos, const std::string& message) : std::runtime_error(message), pos(pos) {}
  SourcePos pos;
};

enum class BaseType : uint8_t { Void, Int, Float, Byte, String, Model, Mat4, Vec2, Vec3, Vec4 };

struct TypeName {
  BaseType base = BaseType::Void;
  std::vector<int32_t> dimensions;  // an array's sizes, first the most significant
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

enum class ExprKind : uint8_t {
  IntLiteral,
  FloatLiteral,
  StringLiteral,
  Name,
  This,
  Member,       // operands[0].text
  Index,        // operands[0][operands[1]]
  Call,         // text(operands...)
  Unary,        // text is - ! ~
  Binary,       // text is the operator
  Assign,       // text is = += -= ...
  Conditional,  // operands[0] ? operands[1] : operands[2]
  Cast,         // (castType) operands[0]
  Increment,    // text is ++ or --; prefix tells which form
};

struct Expr {
  ExprKind kind;
  SourcePos pos;
  std::string text;
  int32_t intValue = 0;
  float floatValue = 0;
  bool prefix = false;
  TypeName castType;
  std::vector<ExprPtr> operands;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;

enum class StmtKind : uint8_t {
  Expression,
  Declaration,
  Block,
  If,
  While,
  DoWhile,
  For,
  Switch,
  Case,
  Default,
  Break,
  Continue,
  Return,
  Empty
};

struct Stmt {
  StmtKind kind;
  SourcePos pos;
  ExprPtr expr;               // expression, condition, initializer, return value, case value
  ExprPtr step;               // for: the step expression
  TypeName declType;          // declaration
  std::string name;           // declaration
  std::vector<StmtPtr> body;  // block, switch; if: then [, else]; loops: the body; for: init first
  SourcePos end;              // block: its closing '}'
};

struct Parameter {
  TypeName type;
  std::string name;
  SourcePos pos;
};

struct FunctionDecl {
  TypeName result;
  std::string name;
  SourcePos pos;
  std::vector<Parameter> parameters;
  StmtPtr body;  // null for an extern
  std::string externModule;
  bool isExtern = false;
  bool usesDouble = false;
  std::vector<bool> doubleParameters;
  bool doubleResult = false;
  // The body has a syntax error: callers still see the signature, the body is not compiled.
  bool bodyFailed = false;
};

// A library's source: functions, declarations of external functions, variables
// of the project (declarations at the top level) and an optional initializer block.
struct LibrarySource {
  std::vector<FunctionDecl> functions;
  std::vector<StmtPtr> variables;  // declarations, or groups of them
  StmtPtr initializer;
  bool initializerFailed = false;
  std::vector<SyntaxError> errors;
};

// A code list: statements, or one expression yielding its value.
struct CodeSource {
  std::vector<StmtPtr> statements;
  ExprPtr valueExpression;
  std::vector<SyntaxError> errors;
};

LibrarySource ParseLibrary(const std::string& text);
CodeSource ParseCode(const std::string& text);

const char* BaseTypeName(BaseType type);
std::string TypeText(const TypeName& type);

}  // namespace voxa::script
