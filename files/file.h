// Files read and written by a project: TKFile describes one, TFileAction reads
// or writes it, TFileMoveData (in the file's OnRead / OnWrite lists) moves one
// value between a script variable and the file.
//
// A relative FileName resolves against the project's directory; a name that is
// absolute or climbs out with ".." is refused, so a project never writes outside
// its own folder. Failed writes are reported on stderr, once per file.
//
// Depends on: core/behaviour.h. Threading: main thread only; one file action
// runs at a time.
#pragma once

#include <cstdint>
#include <string>

#include "core/behaviour.h"
#include "core/code_lists.h"

namespace voxa {

// FourRawBytes: whole-array reads take any other value as OneByte
#define VOXA_FILE_ENCODING_CODES(X) X(OneByte) X(FourRawBytes)
VOXA_DEFINE_CODES(FileEncodingCode, VOXA_FILE_ENCODING_CODES)

class TKFile : public TKComponent {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TKFile;
  void DefineProperties(TKPropertyList& list) override;
  void AfterLoad() override;
  void Update() override;
  FileEncodingCode GetEncoding() const { return FileEncodingCode(Encoding); }

  // Relative to the project's directory.
  const char* FileName = nullptr;
  // When not empty, its result is appended to FileName as a whole number.
  TKComponentList* NumberExpression = nullptr;
  // Embedded data that stands in for the file when not empty.
  TBinary FileData;
  uint8_t Encoding = 0;
  // A script array read or written as a whole.
  TKComponent* TargetArray = nullptr;
  TKComponentList* OnRead = nullptr;
  TKComponentList* OnWrite = nullptr;
  // Reading: offset of the next value; writing: bytes waiting in the write buffer.
  int32_t FilePosition = 0;
  int32_t FileSize = 0;

  // The full name of the file being written.
  char NameBuffer[256] = {};
  // A problem with this file has been reported on stderr.
  bool ProblemReported = false;
};

// Write: any other value only prepares the name
#define VOXA_FILE_ACTION_CODES(X) X(Read) X(Write)
VOXA_DEFINE_CODES(FileActionCode, VOXA_FILE_ACTION_CODES)

class TFileAction : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TFileAction;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;
  FileActionCode GetAction() const { return FileActionCode(Action); }

  TKFile* File = nullptr;
  uint8_t Action = 0;
};

class TFileMoveData : public TCommand {
 public:
  static constexpr voxa::ClassId kClassId = voxa::ClassId::TFileMoveData;
  void DefineProperties(TKPropertyList& list) override;
  void Execute() override;

  // Returns the address of the 4-byte script variable to move.
  TKComponentList* Expression = nullptr;
};

// Where relative file names lead: the directory of the project file, or of the
// executable that carries the project. Until set, the executable's directory.
void SetProjectDirectory(const std::string& directory);
const std::string& ProjectDirectory();
// The path of a file name, or empty when the name is absolute or leaves the
// project's directory (why, in refusal).
std::string ResolveProjectFile(const std::string& name, std::string& refusal);

// Registers every component class of the files folder.
void RegisterFileClasses();

}  // namespace voxa
