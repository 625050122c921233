/*
 * Turns script text into syntax trees in two passes: a lexer reads the whole text into a token
 * list, then a recursive-descent parser walks that list through one index with a few tokens of
 * look-ahead. A library yields functions, variables and an init block, while other code yields
 * either one value expression or a list of statements. Faults are thrown as SyntaxError from
 * wherever they are found; Recovering catches them, records them and resumes at the next statement
 * or library item, so one parse can report several. Only syntax is settled here: names stay
 * unresolved text in the tree.
 */
#include "tools/script_syntax.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "core/float_text.h"

namespace voxa::script {

namespace {

enum class TokenKind : uint8_t { Identifier, Int, Float, String, Punct, End };

// One lexical unit. Which value field counts depends on kind: intValue for Int, floatValue for
// Float, text for the rest. A character literal becomes an Int, so the parser cannot tell 'A' from
// 65.
struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // identifier, punctuation, decoded string
  int32_t intValue = 0;
  float floatValue = 0;
  SourcePos pos;
};

// clang-format off
// Longest first, so that the lexer takes the longest match.
constexpr const char* kPunctuation[] = {
  "<<=", ">>=", "++", "--", "&&", "||", "==", "!=", "<=", ">=", "<<", ">>", "+=", "-=", "*=", "/=", "%=", "&=",
  "|=", "^=", "+", "-", "*", "/", "%", "<", ">", "=", "!", "~", "&", "|", "^", "?", ":", ";", ",", ".", "(", ")",
  "[", "]", "{", "}",
};
// clang-format on

constexpr size_t kMaxSourceDepth = 200;

// Splits the text into tokens in one forward pass. It keeps a reference to the text, which must
// outlive it; the tokens own their strings and may live longer.
class Lexer {
 public:
  explicit Lexer(const std::string& text) : text(text) {}

  // The list closes with an End token, so it is never empty, which the parser's index clamping
  // relies on. The End token's position comes after trailing spaces and comments, and that is
  // where faults at the end of the source are reported.
  std::vector<Token> Tokens() {
    std::vector<Token> tokens;
    for (;;) {
      SkipSpaceAndComments();
      Token token;
      token.pos = pos;
      if (at >= text.size()) {
        tokens.push_back(token);
        return tokens;
      }
      ReadToken(token);
      tokens.push_back(std::move(token));
    }
  }

 private:
  const std::string& text;
  size_t at = 0;
  SourcePos pos;

  // Reading past the end gives '\0' instead of failing, so look-ahead needs no bounds check. A
  // zero byte in the text looks the same, which is why loops that must consume arbitrary bytes
  // compare at with the size as well.
  char Peek(size_t ahead = 0) const { return at + ahead < text.size() ? text[at + ahead] : '\0'; }
  // Moves one byte and keeps pos in step, so characters must be consumed through here for error
  // positions to stay right. Columns count bytes: a two-byte UTF-8 character advances the column
  // by two. The caller makes sure that a byte is left.
  void Advance() {
    if (text[at] == '\n') {
      pos.line++;
      pos.column = 1;
    } else {
      pos.column++;
    }
    at++;
  }

  void SkipSpaceAndComments() {
    while (at < text.size()) {
      // The cast matters here and in the other character tests: a plain char above 0x7F may be
      // negative, and passing that to the cctype functions is undefined.
      if (std::isspace(uint8_t(Peek()))) {
        Advance();
      } else if (Peek() == '/' && Peek(1) == '/') {
        while (at < text.size() && Peek() != '\n') Advance();
      } else if (Peek() == '/' && Peek(1) == '*') {
        // Kept so that an unterminated comment is reported where it opens and not at the end of
        // the text.
        SourcePos start = pos;
        Advance();
        Advance();
        while (at < text.size() && !(Peek() == '*' && Peek(1) == '/')) Advance();
        if (at >= text.size()) throw SyntaxError(start, "unterminated comment");
        Advance();
        Advance();
      } else {
        return;
      }
    }
  }

  // The first character picks the kind of token. Signs are not part of numbers: a-1 gives a, - and
  // 1, which lets the parser treat the minus as binary or unary. A dot starts a number only when a
  // digit follows, so .5 is a Float while a.b keeps its dot as punctuation.
  void ReadToken(Token& token) {
    char c = Peek();
    if (std::isalpha(uint8_t(c)) || c == '_') {
      token.kind = TokenKind::Identifier;
      while (std::isalnum(uint8_t(Peek())) || Peek() == '_') {
        token.text += Peek();
        Advance();
      }
    } else if (std::isdigit(uint8_t(c)) || (c == '.' && std::isdigit(uint8_t(Peek(1))))) {
      ReadNumber(token);
    } else if (c == '"') {
      token.kind = TokenKind::String;
      token.text = ReadQuoted('"');
    } else if (c == '\'') {
      token.kind = TokenKind::Int;
      std::string chars = ReadQuoted('\'');
      // Counts bytes after escapes are decoded: '\n' passes, while an empty literal and a
      // non-ASCII character encoded as several UTF-8 bytes are refused.
      if (chars.size() != 1) throw SyntaxError(token.pos, "a character literal holds exactly one character");
      // Through uint8_t the value lies in 0 to 255, so '\xFF' is 255 and not -1.
      token.intValue = uint8_t(chars[0]);
    } else {
      ReadPunctuation(token);
    }
  }

  void ReadPunctuation(Token& token) {
    for (const char* punct : kPunctuation) {
      size_t length = std::strlen(punct);
      // compare cuts the range at the end of the text, so a longer operator simply fails to match
      // there and nothing is read out of bounds.
      if (text.compare(at, length, punct) == 0) {
        token.kind = TokenKind::Punct;
        token.text = punct;
        for (size_t i = 0; i < length; i++) Advance();
        return;
      }
    }
    uint8_t byte = uint8_t(Peek());
    char shown[16];
    if (std::isprint(byte))
      std::snprintf(shown, sizeof shown, "'%c'", byte);
    else
      std::snprintf(shown, sizeof shown, "byte 0x%02X", byte);
    throw SyntaxError(pos, std::string("unexpected character ") + shown);
  }

  // Reads a hexadecimal integer, a decimal integer or a float. A decimal number turns into a float
  // through a dot or a complete exponent, so 1. and 1e5 are floats. A leading zero has no octal
  // meaning: 010 is 10.
  void ReadNumber(Token& token) {
    size_t start = at;
    if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
      Advance();
      Advance();
      uint64_t value = 0;
      size_t digits = 0;
      while (std::isxdigit(uint8_t(Peek()))) {
        char c = char(std::tolower(uint8_t(Peek())));
        value = value * 16 + uint64_t(std::isdigit(uint8_t(c)) ? c - '0' : c - 'a' + 10);
        // Tested after each digit, so value stays far below the 64-bit limit however long the
        // literal is.
        if (value > 0xFFFFFFFFu) throw SyntaxError(token.pos, "hexadecimal literal does not fit in 32 bits");
        digits++;
        Advance();
      }
      if (digits == 0) throw SyntaxError(token.pos, "expected hexadecimal digits after 0x");
      token.kind = TokenKind::Int;
      // Hexadecimal literals give the bit pattern, so 0xFFFFFFFF is -1.
      token.intValue = int32_t(uint32_t(value));
      CheckNoSuffix(token);
      return;
    }
    bool isFloat = false;
    while (std::isdigit(uint8_t(Peek()))) Advance();
    if (Peek() == '.') {
      isFloat = true;
      Advance();
      while (std::isdigit(uint8_t(Peek()))) Advance();
    }
    // The e is taken only when digits follow it, with or without a sign. In 1e or 1e+ it stays
    // unread, and CheckNoSuffix then rejects the number.
    if ((Peek() == 'e' || Peek() == 'E') &&
        (std::isdigit(uint8_t(Peek(1))) || ((Peek(1) == '-' || Peek(1) == '+') && std::isdigit(uint8_t(Peek(2)))))) {
      isFloat = true;
      Advance();
      if (Peek() == '-' || Peek() == '+') Advance();
      while (std::isdigit(uint8_t(Peek()))) Advance();
    }
    std::string number = text.substr(start, at - start);
    if (isFloat) {
      token.kind = TokenKind::Float;
      auto [end, error] = FloatFromChars(number.data(), number.data() + number.size(), token.floatValue);
      if (error == std::errc::result_out_of_range)
        token.floatValue = number.find("e-") != std::string::npos || number.find("E-") != std::string::npos
                               ? 0.0f
                               : std::numeric_limits<float>::infinity();
      // The suffix is accepted on floats only: 1.5f is valid, while 1f is an integer with a stray
      // letter and fails below.
      if (Peek() == 'f' || Peek() == 'F') Advance();
    } else {
      token.kind = TokenKind::Int;
      uint64_t value = 0;
      for (char digit : number) {
        value = value * 10 + uint64_t(digit - '0');
        // The limit is one above the largest int32_t because the minus is a separate token:
        // 2147483648 has to pass for -2147483648 to be writable. It is stored as the bit pattern
        // of -2147483648, and negating that in 32 bits gives the same pattern.
        if (value > 0x80000000u) throw SyntaxError(token.pos, "integer literal " + number + " does not fit in 32 bits");
      }
      token.intValue = int32_t(uint32_t(value));
    }
    CheckNoSuffix(token);
  }

  // Without this, 12abc would split into the number 12 and the name abc, and the fault would
  // surface later with a less useful message.
  void CheckNoSuffix(const Token& token) {
    if (std::isalnum(uint8_t(Peek())) || Peek() == '_') throw SyntaxError(token.pos, "malformed number");
  }

  // Expects the opening quote at the current position and returns the decoded contents without
  // quotes. A literal may not span lines, so a forgotten quote is caught on its own line and
  // reported at the opening quote.
  std::string ReadQuoted(char quote) {
    SourcePos start = pos;
    Advance();
    std::string value;
    for (;;) {
      if (at >= text.size() || Peek() == '\n') throw SyntaxError(start, "unterminated literal");
      char c = Peek();
      if (c == quote) {
        Advance();
        return value;
      }
      if (c == '\\') {
        value += ReadEscape();
      } else {
        value += c;
        Advance();
      }
    }
  }

  char ReadEscape() {
    SourcePos start = pos;
    Advance();
    char c = Peek();
    // At the end of the text c is '\0', which matches no case below (case '0' is the digit), so a
    // trailing backslash ends as an unknown escape.
    if (at < text.size()) Advance();
    switch (c) {
      case 'n':
        return '\n';
      case 't':
        return '\t';
      case 'r':
        return '\r';
      case '0':
        return '\0';
      case '"':
        return '"';
      case '\'':
        return '\'';
      case '\\':
        return '\\';
      case 'x': {
        int value = 0, digits = 0;
        // Takes at most two digits, so \x414 is the character A followed by the digit 4. One digit
        // is enough.
        while (digits < 2 && std::isxdigit(uint8_t(Peek()))) {
          char d = char(std::tolower(uint8_t(Peek())));
          value = value * 16 + (std::isdigit(uint8_t(d)) ? d - '0' : d - 'a' + 10);
          digits++;
          Advance();
        }
        if (digits == 0) throw SyntaxError(start, "expected hexadecimal digits after \\x");
        return char(value);
      }
      default:
        throw SyntaxError(start, "unknown escape sequence");
    }
  }
};

// These words are reserved: Identifier refuses them as names, and a following identifier marks a
// declaration. The list has to agree with the table in BaseTypeOf.
bool IsTypeWord(const std::string& word) {
  static const char* const kWords[] = {"void", "int",  "float", "byte", "string", "model",
                                       "mat4", "vec2", "vec3",  "vec4", "double"};
  for (const char* type : kWords)
    if (word == type) return true;
  return false;
}

// Maps double to Float, so the distinction is lost in the TypeName and Extern has to recover it
// from the tokens. An unknown word gives Void, so a word must pass IsTypeWord first; one listed
// there but not here would silently become void.
BaseType BaseTypeOf(const std::string& word) {
  static const std::pair<const char*, BaseType> kTypes[] = {
      {"void", BaseType::Void}, {"int", BaseType::Int},       {"float", BaseType::Float}, {"double", BaseType::Float},
      {"byte", BaseType::Byte}, {"string", BaseType::String}, {"model", BaseType::Model}, {"mat4", BaseType::Mat4},
      {"vec2", BaseType::Vec2}, {"vec3", BaseType::Vec3},     {"vec4", BaseType::Vec4},
  };
  for (auto& [name, type] : kTypes)
    if (word == name) return type;
  return BaseType::Void;
}

// Binary operators by precedence level, loosest first.
// clang-format off
const std::vector<std::vector<std::string>> kBinaryLevels = {
  {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", "<=", ">", ">="}, {"<<", ">>"}, {"+", "-"},
  {"*", "/", "%"},
};
// clang-format on

class Parser {
 public:
  // The text is fully tokenized before any parsing, so a lexical fault leaves through this
  // constructor and never reaches Recovering.
  explicit Parser(const std::string& text) : tokens(Lexer(text).Tokens()) {}

  // The outer Recovering has no start token, so a fault that reaches it is recorded and ends the
  // parse. The inner one handles a single item and normally lets the loop go on with the next.
  // Items parsed before a fatal fault stay in the result.
  LibrarySource Library() {
    LibrarySource library;
    Recovering(library.errors, [&] {
      while (!AtEnd()) {
        const size_t start = at, errorCount = errors->size();
        try {
          Recovering(
              library.errors, [&] { LibraryItem(library); }, start, true);
        } catch (const SyntaxError&) {
          // The fault is about to end the parse, so the item in progress must be saved now; the
          // outer Recovering records the fault itself.
          KeepFailedItem(library);
          throw;
        }
        // A larger count means that faults were recovered inside the item, although it returned
        // normally. That is how an init block with a bad statement gets marked as failed.
        if (errors->size() != errorCount) KeepFailedItem(library);
      }
    });
    return library;
  }

  // Text such as x * 2 becomes valueExpression, while x = 2; becomes one statement. Empty text
  // gives no statements and no error. A fault in the single expression is not recovered from,
  // since nothing can follow it.
  CodeSource Code() {
    CodeSource code;
    Recovering(code.errors, [&] {
      if (LooksLikeSingleExpression()) {
        code.valueExpression = Expression();
        Expect(TokenKind::End, "end of the expression");
        return;
      }
      while (!AtEnd()) code.statements.push_back(RecoveringStatement());
    });
    return code;
  }

 private:
  std::vector<Token> tokens;
  size_t at = 0;
  // Levels currently held by DepthGuard objects.
  size_t depth = 0;
  // Points to the list given to the running Recovering. It is null until the first Recovering
  // call, so the methods that read it must run inside one.
  std::vector<SyntaxError>* errors = nullptr;
  // A fault the parser cannot step over: the source ends there.
  bool fatal = false;
  // A function starts inside a body: the body lacks its '}'.
  bool unclosedBody = false;
  // The library item being parsed, kept when its body fails.
  struct {
    FunctionDecl function;
    // True from the opening brace of the body until the function is handed to the library. It
    // decides whether a failed function is still worth keeping, and clearing it prevents adding
    // the function twice.
    bool signatureParsed = false;
    // Set once an init block has started, and left set after it until the next item begins, so
    // that Library can still see it after faults were recovered inside the block.
    bool inInitializer = false;
  } pending;

  // Runs parse; a fault is recorded and, when start is given, the tokens up to the
  // end of the statement or item that began there are skipped.
  template <class Parse>
  void Recovering(std::vector<SyntaxError>& list, Parse parse, std::optional<size_t> start = std::nullopt,
                  bool libraryItem = false) {
    errors = &list;
    try {
      parse();
    } catch (const SyntaxError& error) {
      // Only the library level can resume here. The statement levels in between rethrow, since
      // skipping tokens in them would swallow the function that follows. Nothing is skipped: the
      // index already stands on its return type.
      if (unclosedBody && libraryItem) {
        // The next function starts where the fault is.
        unclosedBody = false;
        list.push_back(error);
        return;
      }
      // At the end of the source there is nothing to skip to, so the fault goes outward. This way
      // a missing '}' inside several nested blocks is recorded once and not once per block.
      if (start && !fatal && !unclosedBody && !AtEnd()) {
        list.push_back(error);
        SkipStatement(*start);
        return;
      }
      if (start) throw;
      list.push_back(error);
      // Reached only without a start token, which is the outermost level.
      fatal = true;
    }
  }

  StmtPtr RecoveringStatement() {
    const size_t start = at;
    const SourcePos pos = Peek().pos;
    StmtPtr stmt;
    Recovering(
        *errors, [&] { stmt = Statement(); }, start);
    // A failed statement is replaced by an empty one, so statement lists hold no null pointers and
    // parsing goes on behind it.
    return stmt ? std::move(stmt) : Make(StmtKind::Empty, pos);
  }

  // To the ';' that ends the statement, or past the block it opened; a '}' that
  // closes the enclosing block is left to it.
  void SkipStatement(size_t start) {
    int braces = 0;
    // Braces that the failed statement had already consumed must be counted too. If it broke off
    // inside a block it opened, the skip then runs to that block's '}' instead of stopping at the
    // first ';' within it.
    for (size_t i = start; i < at; i++) braces += BraceStep(tokens[i]);
    braces = std::max(braces, 0);
    while (!AtEnd()) {
      // In { a + } the fault is at the '}'. It is left unread, so the enclosing block still closes
      // properly.
      if (IsPunct("}") && braces == 0) break;
      const Token& token = Next();
      braces += BraceStep(token);
      if (token.kind == TokenKind::Punct && ((token.text == "}" && braces == 0) || (token.text == ";" && braces == 0)))
        break;
    }
    // Guarantees progress: a stray '}' outside any block would otherwise stop the skip at once and
    // be met again forever.
    if (at == start) Next();
  }
  static int BraceStep(const Token& token) {
    if (token.kind != TokenKind::Punct) return 0;
    return token.text == "{" ? 1 : token.text == "}" ? -1 : 0;
  }

  // A function whose body failed still declares its signature, so its callers compile.
  void KeepFailedItem(LibrarySource& library) {
    if (pending.signatureParsed) {
      pending.function.bodyFailed = true;
      library.functions.push_back(std::move(pending.function));
      pending.signatureParsed = false;
    }
    if (pending.inInitializer) library.initializerFailed = true;
  }

  // Tells the items apart by their first tokens: int n = 3; and int n(int a) both start as
  // declarations, and the third token decides. Anything unrecognized goes to Function, whose check
  // for a type reports it.
  void LibraryItem(LibrarySource& library) {
    pending.signatureParsed = pending.inInitializer = false;
    if (IsWord("init")) {
      SourcePos pos = Next().pos;
      // Thrown before inInitializer is set, so a duplicate does not mark the first block as
      // failed. The skip then passes over the whole second block.
      if (library.initializer) throw SyntaxError(pos, "a library has one init block");
      pending.inInitializer = true;
      library.initializer = Block();
    } else if (IsWord("extern")) {
      library.functions.push_back(Extern());
    } else if (StartsDeclaration() && !IsPunct("(", 2)) {
      library.variables.push_back(Declaration());
      ExpectPunct(";");
    } else {
      // The previous function was moved out, so the slot is reset before it is filled again.
      // Filling it in place keeps the signature when the body throws.
      pending.function = FunctionDecl();
      Function(pending.function);
      pending.signatureParsed = false;
      library.functions.push_back(std::move(pending.function));
    }
  }

  // Guards recursion on hostile nesting.
  struct DepthGuard {
    Parser& parser;
    explicit DepthGuard(Parser& parser) : parser(parser) {
      if (++parser.depth > kMaxSourceDepth) {
        // A constructor that throws gets no destructor call, so depth stays one too high. That
        // does no harm because fatal stops every recovery and the parse ends.
        parser.fatal = true;
        throw SyntaxError(parser.Peek().pos, "nesting is too deep");
      }
    }
    ~DepthGuard() { parser.depth--; }
  };

  // Look-ahead beyond the list yields the End token, so callers can test several tokens ahead
  // without checking the length.
  const Token& Peek(size_t ahead = 0) const { return tokens[std::min(at + ahead, tokens.size() - 1)]; }
  bool AtEnd() const { return Peek().kind == TokenKind::End; }
  // Never moves past the End token. The returned reference stays valid for the parser's whole
  // life, because the token list does not change after construction.
  const Token& Next() {
    const Token& token = Peek();
    if (at < tokens.size() - 1) at++;
    return token;
  }
  bool IsPunct(const char* punct, size_t ahead = 0) const {
    return Peek(ahead).kind == TokenKind::Punct && Peek(ahead).text == punct;
  }
  bool IsWord(const char* word, size_t ahead = 0) const {
    return Peek(ahead).kind == TokenKind::Identifier && Peek(ahead).text == word;
  }
  bool Accept(const char* punct) {
    if (!IsPunct(punct)) return false;
    Next();
    return true;
  }

  [[noreturn]] void Expected(const std::string& what) const {
    const Token& token = Peek();
    std::string found = token.kind == TokenKind::End ? "the end of the source" : "'" + TokenText(token) + "'";
    throw SyntaxError(token.pos, "expected " + what + ", found " + found);
  }
  // Control and non-ASCII bytes as \xHH, long texts cut, so that a message stays one readable line.
  static std::string Printable(const std::string& text) {
    constexpr size_t kShown = 32;
    std::string shown;
    for (size_t i = 0; i < text.size() && i < kShown; i++) {
      const auto byte = uint8_t(text[i]);
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += byte >= 0x20 && byte < 0x7F ? std::string(1, char(byte)) : std::string(escaped);
    }
    return text.size() > kShown ? shown + "..." : shown;
  }

  // Numbers are shown by value and not as written: 0x10 appears as 16 and the literal 'A' as 65.
  static std::string TokenText(const Token& token) {
    switch (token.kind) {
      case TokenKind::Int:
        return std::to_string(token.intValue);
      case TokenKind::Float:
        return std::to_string(token.floatValue);
      case TokenKind::String:
        return "\"" + Printable(token.text) + "\"";
      default:
        return Printable(token.text);
    }
  }
  void ExpectPunct(const char* punct) {
    if (!Accept(punct)) Expected(std::string("'") + punct + "'");
  }
  const Token& Expect(TokenKind kind, const std::string& what) {
    if (Peek().kind != kind) Expected(what);
    return Next();
  }
  std::string Identifier(const char* what) {
    if (Peek().kind != TokenKind::Identifier || IsTypeWord(Peek().text) || IsKeyword(Peek().text)) Expected(what);
    return Next().text;
  }
  static bool IsKeyword(const std::string& word) {
    static const char* const kKeywords[] = {"if",      "else",  "while",    "do",     "for",    "switch", "case",
                                            "default", "break", "continue", "return", "extern", "init",   "this"};
    for (const char* keyword : kKeywords)
      if (word == keyword) return true;
    return false;
  }

  // An expression with nothing after it: no statement keyword, no ';' or '{' at the top level.
  bool LooksLikeSingleExpression() const {
    if (AtEnd() || Peek().kind != TokenKind::Identifier) return !AtEnd() && !IsPunct("{") && !IsPunct(";");
    if (IsKeyword(Peek().text) && Peek().text != "this") return false;
    if (IsTypeWord(Peek().text) && Peek(1).kind == TokenKind::Identifier) return false;
    // Only tokens outside parentheses and square brackets count, so f(a, b) + c is an expression,
    // while a = b; is a statement because of its ';'. A wrong guess in either direction changes
    // how the whole text is parsed.
    int nesting = 0;
    for (size_t i = at; i < tokens.size(); i++) {
      const Token& token = tokens[i];
      if (token.kind != TokenKind::Punct) continue;
      if (token.text == "(" || token.text == "[") nesting++;
      if (token.text == ")" || token.text == "]") nesting--;
      if (nesting == 0 && (token.text == ";" || token.text == "{" || token.text == "}")) return false;
    }
    return true;
  }

  // double exists only at the border with external libraries; scripts compute in float.
  TypeName Type(bool externType = false) {
    TypeName type;
    if (Peek().kind != TokenKind::Identifier || !IsTypeWord(Peek().text)) Expected("a type");
    if (!externType && Peek().text == "double")
      throw SyntaxError(Peek().pos, "'double' is only for extern declarations; scripts use float");
    type.base = BaseTypeOf(Next().text);
    return type;
  }

  // Sizes follow the name, as in float m[2][3], which gives {2, 3}. Only Int literals are
  // accepted, not constant expressions. The test for positive values also catches 0xFFFFFFFF,
  // which the lexer turned into -1.
  void Dimensions(TypeName& type) {
    while (IsPunct("[")) {
      SourcePos pos = Next().pos;
      const Token& size = Expect(TokenKind::Int, "an array size");
      if (size.intValue <= 0) throw SyntaxError(size.pos, "an array size must be positive");
      type.dimensions.push_back(size.intValue);
      ExpectPunct("]");
      if (type.dimensions.size() > 3) throw SyntaxError(pos, "an array has at most three dimensions");
    }
  }

  // Parameter names are optional in extern declarations.
  std::vector<Parameter> Parameters(bool isExtern) {
    std::vector<Parameter> parameters;
    ExpectPunct("(");
    // (void) means the same as (). The look-ahead makes sure that void stands alone before it is
    // dropped.
    if (IsWord("void") && IsPunct(")", 1)) Next();
    if (!IsPunct(")")) {
      do {
        Parameter parameter;
        parameter.pos = Peek().pos;
        parameter.type = Type(isExtern);
        if (!isExtern || Peek().kind == TokenKind::Identifier) parameter.name = Identifier("a parameter name");
        parameters.push_back(std::move(parameter));
      } while (Accept(","));
    }
    ExpectPunct(")");
    return parameters;
  }

  void Function(FunctionDecl& function) {
    function.pos = Peek().pos;
    function.result = Type();
    function.name = Identifier("a function name");
    function.parameters = Parameters(false);
    if (!IsPunct("{")) Expected("'{' starting the body of " + function.name);
    // From here on the declaration is complete enough to keep. A function without a body has
    // already failed above and is not kept.
    pending.signatureParsed = true;
    const size_t errorCount = errors->size();
    function.body = Block();
    // Recovered faults leave a body that parses but lacks statements, so it must be marked as
    // well. A fault that leaves Block is marked in KeepFailedItem instead.
    function.bodyFailed = errors->size() != errorCount;
  }

  FunctionDecl Extern() {
    Next();
    FunctionDecl function;
    function.isExtern = true;
    function.externModule = Expect(TokenKind::String, "the library's file name in quotes").text;
    function.pos = Peek().pos;
    // Has to be read before Type consumes the word, since the resulting TypeName says float.
    function.doubleResult = IsWord("double");
    function.result = Type(true);
    function.name = Identifier("a function name");
    size_t start = at;
    function.parameters = Parameters(true);
    for (size_t i = start; i < at; i++)
      if (tokens[i].kind == TokenKind::Identifier && tokens[i].text == "double") function.usesDouble = true;
    // Finds each parameter's type word again to see whether it was double. Names cannot be type
    // words, so there is one per parameter: (double x, int n) gives {true, false}. The bound on k
    // drops the void of (void), which has no parameter.
    for (size_t i = start, k = 0; i < at; i++) {
      if (tokens[i].kind != TokenKind::Identifier || !IsTypeWord(tokens[i].text)) continue;
      if (k++ < function.parameters.size()) function.doubleParameters.push_back(tokens[i].text == "double");
    }
    ExpectPunct(";");
    return function;
  }

  StmtPtr Make(StmtKind kind, SourcePos pos) {
    auto stmt = std::make_unique<Stmt>();
    stmt->kind = kind;
    stmt->pos = pos;
    return stmt;
  }

  // Each statement recovers on its own, so one bad statement does not cost the rest of the block.
  StmtPtr Block() {
    DepthGuard guard(*this);
    auto block = Make(StmtKind::Block, Peek().pos);
    ExpectPunct("{");
    while (!IsPunct("}")) {
      if (AtEnd()) Expected("'}'");
      // Functions cannot be nested, so a type, a name and '(' in a body are taken as the start of
      // the next function. This also means that int x(3); is reported as a missing '}'.
      if (StartsDeclaration() && IsPunct("(", 2)) {
        unclosedBody = true;
        Expected("'}'");
      }
      block->body.push_back(RecoveringStatement());
    }
    // The position of the '}' itself.
    block->end = Next().pos;
    return block;
  }

  bool StartsDeclaration() const {
    return Peek().kind == TokenKind::Identifier && IsTypeWord(Peek().text) && Peek(1).kind == TokenKind::Identifier;
  }

  // Leaves the ';' to the caller, since For uses this for its first part too. The commas are free
  // to separate variables because the expression grammar has no comma operator.
  StmtPtr Declaration() {
    auto stmt = Make(StmtKind::Declaration, Peek().pos);
    TypeName type = Type();
    stmt->pos = Peek().pos;
    stmt->name = Identifier("a variable name");
    // The shared type is copied before dimensions are read, so in int a[4], b; only a is an array.
    stmt->declType = type;
    Dimensions(stmt->declType);
    if (Accept("=")) stmt->expr = Expression();
    if (IsPunct(",")) {
      // int a, b = 2;  becomes a block-less run of declarations
      auto group = Make(StmtKind::Block, stmt->pos);
      group->name = "group";
      group->body.push_back(std::move(stmt));
      while (Accept(",")) {
        auto next = Make(StmtKind::Declaration, Peek().pos);
        next->name = Identifier("a variable name");
        next->declType = type;
        Dimensions(next->declType);
        if (Accept("=")) next->expr = Expression();
        group->body.push_back(std::move(next));
      }
      return group;
    }
    return stmt;
  }

  StmtPtr Statement() {
    DepthGuard guard(*this);
    SourcePos pos = Peek().pos;
    if (IsPunct("{")) return Block();
    if (Accept(";")) return Make(StmtKind::Empty, pos);
    if (StartsDeclaration()) {
      StmtPtr declaration = Declaration();
      ExpectPunct(";");
      return declaration;
    }
    if (Peek().kind == TokenKind::Identifier) {
      // The reference points into the token list and not at the current position, so word can
      // still be compared after Next.
      const std::string& word = Peek().text;
      if (word == "if") return If();
      if (word == "while") return While();
      if (word == "do") return DoWhile();
      if (word == "for") return For();
      if (word == "switch") return Switch();
      if (word == "case") return Case();
      if (word == "default") {
        Next();
        ExpectPunct(":");
        return Make(StmtKind::Default, pos);
      }
      if (word == "break" || word == "continue") {
        Next();
        ExpectPunct(";");
        return Make(word == "break" ? StmtKind::Break : StmtKind::Continue, pos);
      }
      if (word == "return") {
        Next();
        auto stmt = Make(StmtKind::Return, pos);
        if (!IsPunct(";")) stmt->expr = Expression();
        ExpectPunct(";");
        return stmt;
      }
      if (word == "else") throw SyntaxError(pos, "'else' without 'if'");
    }
    auto stmt = Make(StmtKind::Expression, pos);
    stmt->expr = Expression();
    ExpectPunct(";");
    return stmt;
  }

  ExprPtr Condition() {
    ExpectPunct("(");
    ExprPtr condition = Expression();
    ExpectPunct(")");
    return condition;
  }

  // The body holds the first branch and, only if there is an else, a second entry. An inner if
  // takes the else before the outer one sees it, so an else belongs to the nearest if. The
  // branches use Statement directly, so a fault in a braceless branch abandons the whole if.
  StmtPtr If() {
    auto stmt = Make(StmtKind::If, Next().pos);
    stmt->expr = Condition();
    stmt->body.push_back(Statement());
    if (IsWord("else")) {
      Next();
      stmt->body.push_back(Statement());
    }
    return stmt;
  }

  StmtPtr While() {
    auto stmt = Make(StmtKind::While, Next().pos);
    stmt->expr = Condition();
    stmt->body.push_back(Statement());
    return stmt;
  }

  StmtPtr DoWhile() {
    auto stmt = Make(StmtKind::DoWhile, Next().pos);
    stmt->body.push_back(Statement());
    if (!IsWord("while")) Expected("'while'");
    Next();
    stmt->expr = Condition();
    ExpectPunct(";");
    return stmt;
  }

  // The body has exactly two entries, the first part and then the loop's statement. An omitted
  // first part becomes an Empty statement to keep these places fixed, while an omitted condition
  // or step leaves its pointer null.
  StmtPtr For() {
    auto stmt = Make(StmtKind::For, Next().pos);
    ExpectPunct("(");
    if (IsPunct(";"))
      stmt->body.push_back(Make(StmtKind::Empty, Peek().pos));
    else if (StartsDeclaration())
      stmt->body.push_back(Declaration());
    else {
      auto init = Make(StmtKind::Expression, Peek().pos);
      init->expr = Expression();
      stmt->body.push_back(std::move(init));
    }
    ExpectPunct(";");
    if (!IsPunct(";")) stmt->expr = Expression();
    ExpectPunct(";");
    if (!IsPunct(")")) stmt->step = Expression();
    ExpectPunct(")");
    stmt->body.push_back(Statement());
    return stmt;
  }

  StmtPtr Switch() {
    auto stmt = Make(StmtKind::Switch, Next().pos);
    stmt->expr = Condition();
    if (!IsPunct("{")) Expected("'{' after switch (...)");
    StmtPtr block = Block();
    // The statements move straight into the switch, so case and default labels lie in the same
    // flat list as the statements they lead to. Falling through to the next label follows from
    // that order.
    stmt->body = std::move(block->body);
    return stmt;
  }

  StmtPtr Case() {
    auto stmt = Make(StmtKind::Case, Next().pos);
    stmt->expr = Expression();
    ExpectPunct(":");
    return stmt;
  }

  // Expressions -----------------------------------------------------------------

  ExprPtr MakeExpr(ExprKind kind, SourcePos pos, std::string text = {}) {
    auto expr = std::make_unique<Expr>();
    expr->kind = kind;
    expr->pos = pos;
    expr->text = std::move(text);
    return expr;
  }

  ExprPtr Expression() {
    DepthGuard guard(*this);
    return Assignment();
  }

  // The right side recurses, so a = b = c groups as a = (b = c). Whether the left side can be
  // assigned to is not checked here.
  ExprPtr Assignment() {
    ExprPtr left = ConditionalExpr();
    static const char* const kAssignments[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};
    for (const char* op : kAssignments) {
      if (!IsPunct(op)) continue;
      auto assign = MakeExpr(ExprKind::Assign, Next().pos, op);
      assign->operands.push_back(std::move(left));
      assign->operands.push_back(Assignment());
      return assign;
    }
    return left;
  }

  // Operands are the condition, the value if true and the value if false. The last one recurses,
  // so a ? b : c ? d : e groups as a ? b : (c ? d : e). It takes no assignment: a ? b : c = d
  // assigns to the whole conditional.
  ExprPtr ConditionalExpr() {
    ExprPtr condition = BinaryLevel(0);
    if (!IsPunct("?")) return condition;
    auto expr = MakeExpr(ExprKind::Conditional, Next().pos);
    expr->operands.push_back(std::move(condition));
    expr->operands.push_back(Expression());
    ExpectPunct(":");
    expr->operands.push_back(ConditionalExpr());
    return expr;
  }

  // Operands come from the next tighter level, which gives precedence: in 1 + 2 * 3 the right side
  // of + is already the product. The loop folds to the left, so 10 - 4 - 3 becomes (10 - 4) - 3,
  // which is 3.
  ExprPtr BinaryLevel(size_t level) {
    if (level == kBinaryLevels.size()) return Unary();
    ExprPtr left = BinaryLevel(level + 1);
    for (;;) {
      const std::string* match = nullptr;
      for (const std::string& op : kBinaryLevels[level])
        if (IsPunct(op.c_str())) match = &op;
      if (!match) return left;
      auto binary = MakeExpr(ExprKind::Binary, Next().pos, *match);
      binary->operands.push_back(std::move(left));
      binary->operands.push_back(BinaryLevel(level + 1));
      left = std::move(binary);
    }
  }

  // A type word alone in parentheses can only be a cast, because no variable may have such a name.
  bool StartsCast() const {
    return IsPunct("(") && Peek(1).kind == TokenKind::Identifier && IsTypeWord(Peek(1).text) && IsPunct(")", 2);
  }

  ExprPtr Unary() {
    DepthGuard guard(*this);
    SourcePos pos = Peek().pos;
    if (IsPunct("-") || IsPunct("!") || IsPunct("~") || IsPunct("+")) {
      std::string op = Next().text;
      ExprPtr operand = Unary();
      // Unary plus leaves no node in the tree.
      if (op == "+") return operand;
      auto unary = MakeExpr(ExprKind::Unary, pos, op);
      unary->operands.push_back(std::move(operand));
      return unary;
    }
    if (IsPunct("++") || IsPunct("--")) {
      auto increment = MakeExpr(ExprKind::Increment, pos, Next().text);
      increment->prefix = true;
      // Prefix operators apply to another Unary, and postfix parts bind tighter: -a.b negates the
      // property, and (int)a + b casts only a.
      increment->operands.push_back(Unary());
      return increment;
    }
    if (StartsCast()) {
      Next();
      auto cast = MakeExpr(ExprKind::Cast, pos);
      cast->castType = Type();
      Next();
      cast->operands.push_back(Unary());
      return cast;
    }
    return Postfix(Primary());
  }

  // Wraps the expression once per suffix, from left to right, so in a.b[i] the Index node holds
  // the Member node. A '(' is not a suffix here, so only a bare name can be called.
  ExprPtr Postfix(ExprPtr expr) {
    for (;;) {
      SourcePos pos = Peek().pos;
      if (Accept(".")) {
        auto member = MakeExpr(ExprKind::Member, Peek().pos);
        // Identifier is not used here, so type words and keywords are valid property names after a
        // dot, as in a.model.
        if (Peek().kind != TokenKind::Identifier) Expected("a property name after '.'");
        member->text = Next().text;
        member->operands.push_back(std::move(expr));
        expr = std::move(member);
      } else if (Accept("[")) {
        auto index = MakeExpr(ExprKind::Index, pos);
        index->operands.push_back(std::move(expr));
        index->operands.push_back(Expression());
        ExpectPunct("]");
        expr = std::move(index);
      } else if (IsPunct("++") || IsPunct("--")) {
        auto increment = MakeExpr(ExprKind::Increment, pos, Next().text);
        increment->operands.push_back(std::move(expr));
        expr = std::move(increment);
      } else {
        return expr;
      }
    }
  }

  ExprPtr Primary() {
    const Token& token = Peek();
    switch (token.kind) {
      case TokenKind::Int: {
        auto literal = MakeExpr(ExprKind::IntLiteral, token.pos);
        literal->intValue = Next().intValue;
        return literal;
      }
      case TokenKind::Float: {
        auto literal = MakeExpr(ExprKind::FloatLiteral, token.pos);
        literal->floatValue = Next().floatValue;
        return literal;
      }
      case TokenKind::String: {
        auto literal = MakeExpr(ExprKind::StringLiteral, token.pos, token.text);
        Next();
        return literal;
      }
      case TokenKind::Identifier:
        return NameOrCall();
      default:
        break;
    }
    if (Accept("(")) {
      ExprPtr inner = Expression();
      ExpectPunct(")");
      // Parentheses leave no node; they only shape the tree.
      return inner;
    }
    Expected("an expression");
  }

  ExprPtr NameOrCall() {
    const Token& token = Peek();
    if (token.text == "this") {
      Next();
      return MakeExpr(ExprKind::This, token.pos, "this");
    }
    // Type words are refused even before a '(', so a conversion is written (float)x and not
    // float(x).
    if (IsKeyword(token.text) || IsTypeWord(token.text)) Expected("an expression");
    auto name = MakeExpr(ExprKind::Name, token.pos, token.text);
    Next();
    if (!Accept("(")) return name;
    // The name node is turned into the call: text keeps the function's name and the operands are
    // the arguments, none for f().
    name->kind = ExprKind::Call;
    if (!IsPunct(")")) {
      do name->operands.push_back(Expression());
      while (Accept(","));
    }
    ExpectPunct(")");
    return name;
  }
};

}  // namespace

// A fault in a token ends the source before the parser starts.
LibrarySource ParseLibrary(const std::string& text) {
  try {
    return Parser(text).Library();
  } catch (const SyntaxError& error) {
    LibrarySource library;
    library.errors.push_back(error);
    return library;
  }
}

CodeSource ParseCode(const std::string& text) {
  try {
    return Parser(text).Code();
  } catch (const SyntaxError& error) {
    CodeSource code;
    code.errors.push_back(error);
    return code;
  }
}

// Indexed by the enum's value, so the names must stay in the order of BaseType, with one entry for
// each.
const char* BaseTypeName(BaseType type) {
  static const char* const kNames[] = {"void",  "int",  "float", "byte", "string",
                                       "model", "mat4", "vec2",  "vec3", "vec4"};
  return kNames[int(type)];
}

// Writes a type with its dimensions in source order, such as float[2][3]. A double from an extern
// declaration reads as float, since TypeName does not keep the difference.
std::string TypeText(const TypeName& type) {
  std::string text = BaseTypeName(type.base);
  for (int32_t size : type.dimensions) text += "[" + std::to_string(size) + "]";
  return text;
}

}  // namespace voxa::script
