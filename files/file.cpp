/*
 * Moves data between script variables and files in the project's folder or data embedded in the
 * component. A file action opens a stream or prepares a write path, moves the whole target array
 * first if there is one, then runs the OnRead or OnWrite commands, and each move command inside
 * them transfers one value. The two command classes meet only through one process-wide state
 * object, so a move command does nothing unless an action is in progress. Writes collect in a
 * small buffer that is flushed when full and once more at the end.
 */
#include "files/file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/typed_reference.h"
#include "platform/executable.h"
#include "platform/files_and_libraries.h"
#include "vm/strings.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace voxa {

void TKFile::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddString("FileName", FileName).MarkManagedRoot().Describe("file name relative to the executable's directory");
  list.AddExpression("NumberExpression", NumberExpression)
      .Describe("when not empty, its result, truncated, is appended in decimal to FileName");
  list.AddBinary("FileData", FileData)
      .Describe("data embedded in the project, read instead of the file when not empty");
  list.AddByte("Encoding", Encoding)
      .WithCodes(CodeNames(FileEncodingCode{}))
      .Describe("how a value is stored: as one byte or as four raw bytes");
  list.AddComponentRef("TargetArray", TargetArray).Describe("a TDefineArray read or written as a whole");
  list.AddComponentList("OnRead", OnRead).Describe("commands executed during a read");
  list.AddComponentList("OnWrite", OnWrite).Describe("commands executed during a write");
  list.AddInteger("FilePosition", FilePosition)
      .MarkTransient()
      .Describe("reading: offset of the next value; writing: bytes waiting in the buffer");
  list.AddInteger("FileSize", FileSize).MarkTransient().Describe("size of the file (or of FileData) in bytes");
}

// Embedded data has a known size at load; without it this gives 0 until a read sets the real size.
void TKFile::AfterLoad() { FileSize = FileData.Size; }

void TKFile::Update() {
  // While data is embedded, its size overrides whatever a script stored in FileSize. Without
  // embedded data the size found by the last read stays.
  if (FileData.Size > 0) FileSize = FileData.Size;
}

void TFileAction::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddComponentRef("File", File).Describe("the TKFile to act on");
  list.AddByte("Action", Action).WithCodes(CodeNames(FileActionCode{})).Describe("read or write the file");
}

void TFileMoveData::DefineProperties(TKPropertyList& list) {
  TCommand::DefineProperties(list);
  list.AddExpression("Expression", Expression)
      .Describe("code whose result is the address of the 4-byte variable a value moves to or from");
}

void RegisterFileClasses() {
  RegisterClass<TKFile>();
  RegisterClass<TFileAction>();
  RegisterClass<TFileMoveData>();
}

// Where files live ---------------------------------------------------------------------

namespace {

std::string& ProjectDirectoryField() {
  // Initialised on first use, so it does not depend on the order in which static objects of other
  // files are constructed.
  static std::string directory = ExecutableDirectory();
  return directory;
}

}  // namespace

void SetProjectDirectory(const std::string& directory) { ProjectDirectoryField() = directory; }

const std::string& ProjectDirectory() { return ProjectDirectoryField(); }

std::string ResolveProjectFile(const std::string& name, std::string& refusal) {
  std::string relative = name;
  // Backslashes become slashes first, so the checks below need to know only one separator.
  std::replace(relative.begin(), relative.end(), '\\', '/');
  if (relative.empty()) {
    refusal = "the file name is empty";
    return {};
  }
  // A colon is refused anywhere in the name, not just after a drive letter.
  if (relative[0] == '/' || relative.find(':') != std::string::npos) {
    refusal = "the file name \"" + name + "\" is absolute; names are relative to the project's folder";
    return {};
  }
  // Compares whole segments, so "a/../b" is refused at its second segment while "a..b" passes.
  // When no slash is left, find returns npos and min turns it into the end of the name; start then
  // passes the size and the loop ends.
  for (size_t start = 0; start <= relative.size();) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    if (relative.compare(start, end - start, "..") == 0) {
      refusal = "the file name \"" + name + "\" climbs out of the project's folder with \"..\"";
      return {};
    }
    start = end + 1;
  }
  return ProjectDirectory() + "/" + relative;
}

// File actions ----------------------------------------------------------------------------

namespace {

enum class FileMode : uint8_t { None, Reading, Writing };

struct ReadStream {
  // Holds bytes loaded from disk and stays empty for embedded data. The data pointer leads either
  // into this vector or into the component's FileData, which must then stay unchanged until the
  // read ends.
  std::vector<uint8_t> owned;
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t position = 0;
};

// In bytes, so the buffer takes 1024 one-byte values or 256 four-byte values.
constexpr int32_t kWriteBufferBytes = 1024;

// One file action at a time, process-wide.
struct ActionState {
  FileMode mode = FileMode::None;
  // Non-null while an action runs its array and command steps; this is what makes a nested action
  // detectable.
  TKFile* file = nullptr;
  ReadStream stream;
  std::string writePath;  // empty when the name was refused
  // Values in the buffer, as opposed to writeBytes: three four-byte values give a count of 3 and
  // 12 bytes.
  int32_t writeCount = 0;
  int32_t writeBytes = 0;
  bool append = false;
  uint8_t buffer[kWriteBufferBytes] = {};
};
ActionState state;

void Report(TKFile& file, const std::string& problem) {
  // The flag is not cleared in this code, so after the first problem a different one with the same
  // file is silent too.
  if (file.ProblemReported) return;
  file.ProblemReported = true;
  std::fprintf(stderr, "voxa: TKFile \"%s\": %s\n", file.FileName ? file.FileName : "", problem.c_str());
}

std::string NumberSuffix(TKFile& file) {
  if (!file.NumberExpression || file.NumberExpression->Count == 0) return {};
  const float value = RunCodeFloat(file.NumberExpression);
  // NaN and infinities have no decimal whole number, so they become "0".
  if (!std::isfinite(value)) return "0";
  // Clamped to the 32-bit range before the conversion, which would be undefined for a huge float.
  // A result of 3.9 turns "level" into "level3", and -0.5 appends "0".
  const double clamped = std::clamp(double(std::trunc(value)), -2147483648.0, 2147483647.0);
  return std::to_string(int64_t(clamped));
}

std::string BuildName(TKFile& file) {
  std::string name = file.FileName ? file.FileName : "";
  name += NumberSuffix(file);
  return name;
}

// The path for a name, or empty with the refusal reported.
std::string PathFor(TKFile& file, const std::string& name) {
  std::string refusal;
  std::string path = ResolveProjectFile(name, refusal);
  if (path.empty()) Report(file, refusal + "; refused");
  return path;
}

void OpenForReading(TKFile& file) {
  // Clears what an earlier read left, so a refused name or a failed load leaves size 0. The read
  // then still runs its commands, but no value is moved.
  state.stream = ReadStream{};
  if (file.FileData.Size > 0 && file.FileData.Data) {
    state.stream.data = file.FileData.Data;
    state.stream.size = file.FileData.Size;
    return;
  }
  const std::string path = PathFor(file, BuildName(file));
  if (path.empty() || !ReadWholeFile(path, state.stream.owned)) return;
  state.stream.data = state.stream.owned.data();
  state.stream.size = int64_t(state.stream.owned.size());
}

void PrepareWriteName(TKFile& file) {
  state.writePath.clear();
  if (file.FileData.Size > 0) return;  // embedded files are for reading
  const std::string name = BuildName(file);
  // NameBuffer keeps at most 255 bytes and a terminator; the path below is built from the whole
  // name.
  const size_t kept = std::min(name.size(), sizeof(file.NameBuffer) - 1);
  std::memcpy(file.NameBuffer, name.data(), kept);
  file.NameBuffer[kept] = 0;
  state.writePath = PathFor(file, name);
}

void Flush(TKFile& file, const void* data, size_t size) {
  // An empty path drops the data quietly, because the refusal was reported when the name was
  // prepared or embedded data ruled out writing.
  if (!state.writePath.empty() && !AppendToFile(state.writePath, data, size, state.append))
    Report(file, "cannot write \"" + state.writePath + "\"; the rest of this write is lost");
  // The first flush of an action passes false and later ones true, so one action's pieces follow
  // each other in the file.
  state.append = true;
}

void FlushBuffer(TKFile& file) {
  // At the end of a write this runs even with nothing buffered, so a write that moved no value
  // still reaches AppendToFile with zero bytes.
  Flush(file, state.buffer, size_t(state.writeBytes));
  state.writeCount = 0;
  state.writeBytes = 0;
  std::memset(state.buffer, 0, sizeof(state.buffer));
}

// Whole arrays -----------------------------------------------------------------------------

TDefineArray* TargetArrayOf(TKFile& file) {
  if (!file.TargetArray) return nullptr;
  auto* array = dynamic_cast<TDefineArray*>(file.TargetArray);
  if (!array) Report(file, "its TargetArray is not an array; ignored");
  return array;
}

// Text from any system: a carriage return, a line feed, or the two together end a line.
void ReadLines(TDefineArray& array, const ReadStream& stream) {
  constexpr size_t kLongestLine = 2044;
  constexpr uint8_t kReturn = 13, kLineFeed = 10;
  std::vector<std::string> lines;
  std::string line;
  for (int64_t i = 0; i < stream.size; i++) {
    const uint8_t byte = stream.data[i];
    const bool ends = byte == kLineFeed || byte == kReturn;
    // Skips the line feed of a pair so that it does not end a second, empty line. "a\r\n\nb" gives
    // three lines: "a", "" and "b".
    if (byte == kReturn && i + 1 < stream.size && stream.data[i + 1] == kLineFeed) i++;
    if (!ends) line += char(byte);
    // The length test follows the append, so text without a line end is cut after 2045 bytes. The
    // last test keeps a final line that has no line end, while a trailing line end adds no empty
    // line.
    if (ends || line.size() > kLongestLine || (i == stream.size - 1 && !line.empty())) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  array.Size1 = int32_t(std::min<size_t>(lines.size(), INT32_MAX));
  auto** elements = reinterpret_cast<const char**>(array.GetData());
  // Also limited by Size1, which is at most the number of lines, so the index stays inside the
  // vector even if the array reports more elements.
  const int32_t count = std::min(array.ElementCount(), array.Size1);
  for (int32_t i = 0; i < count; i++) elements[i] = ManagedString(lines[size_t(i)].data(), lines[size_t(i)].size());
}

// Widens each byte to one 32-bit element: the bytes 7 and 255 become the integers 7 and 255, and
// Size1 becomes 2.
void ReadBytesAsIntegers(TDefineArray& array, const ReadStream& stream) {
  array.Size1 = int32_t(std::min<int64_t>(stream.size, INT32_MAX));
  auto* elements = reinterpret_cast<int32_t*>(array.GetData());
  const int64_t count = std::min<int64_t>(array.ElementCount(), stream.size);
  for (int64_t i = 0; i < count; i++) elements[i] = stream.data[i];
}

void ReadRaw(TDefineArray& array, const ReadStream& stream, int32_t elementSize) {
  // Counts whole elements only: 10 bytes of four-byte elements give Size1 = 2, and the last two
  // bytes are ignored.
  array.Size1 = int32_t(std::min<int64_t>(stream.size / elementSize, INT32_MAX));
  uint8_t* elements = array.GetData();
  const int64_t bytes = std::min<int64_t>(array.ByteSize(), int64_t(array.Size1) * elementSize);
  // The guard also covers an empty stream, whose data pointer may be null and must not be given to
  // memcpy.
  if (bytes > 0) std::memcpy(elements, stream.data, size_t(bytes));
}

void ReadArray(TKFile& file, TDefineArray& array) {
  const auto type = VariableType(array.VariableType);
  const int32_t elementSize = ElementSize(type);
  if (type == VariableType::String) {
    // The order of the cases matters: text ignores Encoding, and types without a positive element
    // size are turned away before ReadRaw divides by it. Float and Byte arrays are copied raw
    // under either encoding; Integer arrays are widened byte by byte unless the encoding is
    // FourRawBytes.
    ReadLines(array, state.stream);
  } else if (type == VariableType::Component || elementSize <= 0) {
    Report(file, "an array of references cannot be read from a file; ignored");
  } else if (file.GetEncoding() != FileEncodingCode::FourRawBytes && type != VariableType::Float &&
             type != VariableType::Byte) {
    if (type == VariableType::Integer)
      ReadBytesAsIntegers(array, state.stream);
    else
      Report(file, "an array of matrices or vectors is read with Encoding 1 only; ignored");
  } else {
    ReadRaw(array, state.stream, elementSize);
  }
  state.stream.position = 0;
}

void WriteArray(TKFile& file, TDefineArray& array) {
  if (VariableType(array.VariableType) == VariableType::Component ||
      VariableType(array.VariableType) == VariableType::String) {
    Report(file, "an array of strings or references cannot be written to a file; ignored");
    return;
  }
  // Written raw whatever the Encoding, and past the buffer. This runs before OnWrite, while the
  // buffer is still empty, so the array's bytes come first in the file.
  const int64_t bytes = array.ByteSize();
  Flush(file, array.GetData(), size_t(std::max<int64_t>(bytes, 0)));
}

void RunRead(TKFile& file) {
  file.FileSize = int32_t(std::min<int64_t>(state.stream.size, INT32_MAX));
  // Filled before OnRead runs, so its commands can use the array. It does not advance the
  // position: single values are still read from offset 0.
  if (TDefineArray* array = TargetArrayOf(file)) ReadArray(file, *array);
  state.mode = FileMode::Reading;
  if (file.OnRead) file.OnRead->ExecuteCommands();
  // Frees the loaded bytes, or lets go of the pointer into FileData, as soon as the commands are
  // done.
  state.stream = ReadStream{};
  state.mode = FileMode::None;
}

void RunWrite(TKFile& file) {
  state.mode = FileMode::Writing;
  state.writeCount = 0;
  state.writeBytes = 0;
  state.append = false;
  std::memset(state.buffer, 0, sizeof(state.buffer));
  if (TDefineArray* array = TargetArrayOf(file)) WriteArray(file, *array);
  if (file.OnWrite) file.OnWrite->ExecuteCommands();
  FlushBuffer(file);
  state.mode = FileMode::None;
}

}  // namespace

void TFileAction::Execute() {
  TKFile* target = Referenced(File);
  if (!target) return;
  TKFile& file = *target;
  // All actions share one state, so an inner action would overwrite the outer one's stream or
  // buffer; it is reported against its own file and skipped.
  if (state.file) {
    Report(file, "a file action inside another file action; ignored");
    return;
  }
  const FileActionCode action = GetAction();
  if (action == FileActionCode::Read)
    OpenForReading(file);
  else
    PrepareWriteName(file);
  state.file = &file;
  file.FilePosition = 0;
  if (action == FileActionCode::Read) RunRead(file);
  if (action == FileActionCode::Write) RunWrite(file);
  state.file = nullptr;
  state.mode = FileMode::None;
}

// Moving single values --------------------------------------------------------------------

namespace {

void ReadValue(TKFile& file, uint8_t* address) {
  ReadStream& stream = state.stream;
  // Scripts can seek by assigning FilePosition, so it is read back and clamped before each value.
  stream.position = std::clamp<int64_t>(file.FilePosition, 0, stream.size);
  // When too few bytes are left, neither branch runs and the variable keeps its value: with 10
  // bytes, four-byte reads succeed at 0 and 4, then fail at 8, where the position stays.
  if (file.GetEncoding() == FileEncodingCode::OneByte && stream.position + 1 <= stream.size) {
    const float value = stream.data[stream.position++];
    // A single byte is stored as a float, so the byte 65 arrives as 65.0; four raw bytes are
    // copied without conversion.
    std::memcpy(address, &value, 4);
  } else if (file.GetEncoding() == FileEncodingCode::FourRawBytes && stream.position + 4 <= stream.size) {
    std::memcpy(address, stream.data + stream.position, 4);
    stream.position += 4;
  }
  file.FilePosition = int32_t(stream.position);
}

uint8_t LowByteOfFloat(float value) {
  if (!std::isfinite(value)) return 0;
  // The limits lie inside the int64 range, which keeps the cast defined. The low byte wraps
  // instead of saturating: 300 gives 44 and -1 gives 255.
  const double clamped = std::clamp(double(std::trunc(value)), -9.0e18, 9.0e18);
  return uint8_t(int64_t(clamped) & 0xFF);
}

void WriteValue(TKFile& file, const uint8_t* address) {
  float value;
  std::memcpy(&value, address, 4);
  if (file.GetEncoding() == FileEncodingCode::OneByte) {
    if (state.writeCount >= kWriteBufferBytes) FlushBuffer(file);
    state.buffer[state.writeCount] = LowByteOfFloat(value);
    state.writeBytes += 1;
  } else {
    // The 257th four-byte value finds the count at 256, flushes 1024 bytes and goes to offset 0,
    // after which FilePosition is 4.
    if (state.writeCount >= kWriteBufferBytes / 4) FlushBuffer(file);
    std::memcpy(state.buffer + state.writeCount * 4, address, 4);
    state.writeBytes += 4;
  }
  state.writeCount += 1;
  file.FilePosition = state.writeBytes;
}

}  // namespace

void TFileMoveData::Execute() {
  if (state.mode == FileMode::None || !state.file || !Expression) return;
  TKFile& file = *state.file;
  // Checked before the expression runs, so an unknown encoding has no script side effects.
  // WriteValue depends on it, treating whatever is not OneByte as four raw bytes.
  if (file.Encoding > uint8_t(FileEncodingCode::FourRawBytes)) return;
  auto* address = RunCodeValue(Expression).AsAddress<uint8_t>();
  if (!address) return;
  if (state.mode == FileMode::Reading)
    ReadValue(file, address);
  else
    WriteValue(file, address);
}

}  // namespace voxa
