// File components against real files in a scratch project folder.
#include "files/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/code_assembler.h"
#include "tests/support/voxa_process.h"
#include "vm/variables.h"

namespace voxa {
namespace {

namespace fs = std::filesystem;
using testing::CodeAssembler;

// Takes int so that tests can list plain numbers; each is cut to its low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int value : values) bytes.push_back(uint8_t(value));
  return bytes;
}

// Gives each test an empty project folder and keeps the components it creates. The project
// directory is a global setting, so SetUp remembers the previous one and TearDown puts it back.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time apart. Anything left under
    // the same name is removed first.
    directory = fs::temp_directory_path() / ("voxa_files_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory);
    // The project is a subfolder, so names that climb one level out still land in the scratch
    // directory, where a test can look for them and TearDown removes them.
    fs::create_directories(directory / "project");
    previous = ProjectDirectory();
    SetProjectDirectory((directory / "project").string());
  }
  void TearDown() override {
    SetProjectDirectory(previous);
    fs::remove_all(directory);
  }

  fs::path InProject(const std::string& name) const { return directory / "project" / name; }
  // Replaces any existing content. The name may climb out with "../", but its folder must already
  // exist.
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(InProject(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<uint8_t> ReadFile(const std::string& name) const {
    std::ifstream in(InProject(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The components are held by pointer, so the returned reference stays valid when the vector
  // grows. Encoding 0 stores one byte for each value and 1 stores four.
  TKFile& NewFile(const char* name, uint8_t encoding = 0) {
    files.emplace_back(Create<TKFile>());
    files.back()->FileName = name;
    files.back()->Encoding = encoding;
    return *files.back();
  }
  TDefineVariable* NewVariable(float value = 0) {
    variables.emplace_back(Create<TDefineVariable>());
    variables.back()->FloatValue = value;
    return variables.back().get();
  }
  TDefineArray* NewArray(VariableType type, int32_t size = 0) {
    arrays.emplace_back(Create<TDefineArray>());
    arrays.back()->VariableType = uint8_t(type);
    arrays.back()->Size1 = size;
    return arrays.back().get();
  }
  // A move of the variable's 4 bytes, appended to list.
  static void AddMove(TKComponentList* list, TDefineVariable* variable) {
    auto* move = Create<TFileMoveData>(list);
    CodeAssembler(move->Expression).Frame(1).PropertyAddress(variable, "FloatValue").ReturnTop();
  }
  static void SetNumber(TKFile& file, float number) {
    CodeAssembler(file.NumberExpression).Frame(1).Float(number).ReturnTop();
  }
  // Goes through a TFileAction, as a project would, and the action has finished when this returns.
  // The command is destroyed, while the file keeps its size, position and name buffer for the
  // checks.
  static void Run(TKFile& file, FileActionCode action) {
    std::unique_ptr<TFileAction> command(Create<TFileAction>());
    command->File = &file;
    command->Action = uint8_t(action);
    command->Execute();
  }
  // Writes the values through single moves, then reads them back into fresh variables.
  std::vector<float> RoundTrip(TKFile& file, const std::vector<float>& values) {
    for (float value : values) AddMove(file.OnWrite, NewVariable(value));
    Run(file, FileActionCode::Write);
    std::vector<TDefineVariable*> targets;
    for (size_t i = 0; i < values.size(); i++) {
      targets.push_back(NewVariable(-99));
      AddMove(file.OnRead, targets.back());
    }
    Run(file, FileActionCode::Read);
    std::vector<float> read;
    for (TDefineVariable* target : targets) read.push_back(target->FloatValue);
    return read;
  }

  fs::path directory;
  std::string previous;
  std::vector<std::unique_ptr<TKFile>> files;
  std::vector<std::unique_ptr<TDefineVariable>> variables;
  std::vector<std::unique_ptr<TDefineArray>> arrays;
};

// The fraction is dropped first and then the low byte is kept: 300.7 becomes 300 and 300 - 256 =
// 44, while -1 becomes 255. Size and position both end at 5, one byte for each value.
TEST_F(Files, OneByteValuesAreTruncatedLowBytesOfTheFloat) {
  TKFile& file = NewFile("bytes.bin");
  EXPECT_EQ(RoundTrip(file, {0, 200, 300.7f, -1, 255.9f}), (std::vector<float>{0, 200, 44, 255, 255}));
  EXPECT_EQ(ReadFile("bytes.bin"), Bytes({0, 200, 44, 255, 255}));
  EXPECT_EQ(file.FileSize, 5);
  EXPECT_EQ(file.FilePosition, 5);
}

// Four values of four bytes make 16. Negative, fractional and very large numbers come back
// exactly, because the float's bits are stored without conversion.
TEST_F(Files, FourByteValuesTravelUnchanged) {
  TKFile& file = NewFile("raw.bin", 1);
  const std::vector<float> values = {1.5f, -2.25f, 1e30f, 0};
  EXPECT_EQ(RoundTrip(file, values), values);
  EXPECT_EQ(ReadFile("raw.bin").size(), 16u);
}

// The 1030 moves pass the 1024-byte mark by six, so both a full kilobyte and a short rest must
// reach the disk. The old 3000 bytes of 7 must be gone, since only the nines may remain.
TEST_F(Files, AWriteEmptiesTheFileFirstAndFlushesEveryKilobyte) {
  WriteFile("big.bin", std::vector<uint8_t>(3000, 7));
  TKFile& file = NewFile("big.bin");
  TDefineVariable* value = NewVariable(9);
  for (int i = 0; i < 1030; i++) AddMove(file.OnWrite, value);
  Run(file, FileActionCode::Write);
  EXPECT_EQ(ReadFile("big.bin"), std::vector<uint8_t>(1030, 9));

  TKFile& empty = NewFile("nothing.bin");
  // With no moves at all, the write still creates the file, with length zero.
  Run(empty, FileActionCode::Write);
  EXPECT_TRUE(fs::exists(InProject("nothing.bin")));
  EXPECT_EQ(fs::file_size(InProject("nothing.bin")), 0u);
}

// Truncation is toward zero, so 3.9 gives 3 and -2.5 gives -2. A result of zero is appended too,
// as in "save0". NameBuffer holds the complete name after the action.
TEST_F(Files, NumberExpressionAppendsTheTruncatedNumber) {
  struct Case {
    float number;
    const char* written;
  };
  for (const Case& test : {Case{3.9f, "save3"}, Case{-2.5f, "save-2"}, Case{0.2f, "save0"}}) {
    TKFile& file = NewFile("save");
    SetNumber(file, test.number);
    AddMove(file.OnWrite, NewVariable(1));
    Run(file, FileActionCode::Write);
    EXPECT_TRUE(fs::exists(InProject(test.written))) << test.written;
    EXPECT_STREQ(file.NameBuffer, test.written);
  }
}

TEST_F(Files, EmbeddedDataIsReadBeforeAFileOfTheSameName) {
  WriteFile("level.dat", Bytes({1, 2, 3}));
  // Static, so the bytes outlive the component that points at them. They differ from the three
  // bytes on disk in both value and count, which shows which source was read.
  static const uint8_t embedded[] = {42, 43};
  TKFile& file = NewFile("level.dat");
  file.FileData.Data = const_cast<uint8_t*>(embedded);
  file.FileData.Size = 2;
  // No reader loaded this component, so the test calls AfterLoad itself. FileSize is already that
  // of the embedded data before any action runs.
  file.AfterLoad();
  EXPECT_EQ(file.FileSize, 2);
  TDefineVariable* first = NewVariable();
  TDefineVariable* second = NewVariable();
  AddMove(file.OnRead, first);
  AddMove(file.OnRead, second);
  Run(file, FileActionCode::Read);
  EXPECT_EQ(first->FloatValue, 42);
  EXPECT_EQ(second->FloatValue, 43);
}

// A value is stored only when all its bytes are there. A missing file and a folder behave alike:
// the size is 0 and the target array shrinks from four elements to none, but the moved variable
// keeps its -1.
TEST_F(Files, ReadsPastTheEndMissingFilesAndFoldersLeaveVariablesAlone) {
  WriteFile("short.bin", Bytes({5, 6, 7}));
  TKFile& file = NewFile("short.bin", 1);
  TDefineVariable* value = NewVariable(-1);
  AddMove(file.OnRead, value);
  Run(file, FileActionCode::Read);
  EXPECT_EQ(value->FloatValue, -1) << "three bytes do not make a four-byte value";
  EXPECT_EQ(file.FileSize, 3);

  fs::create_directories(InProject("folder"));
  for (const char* name : {"missing.bin", "folder"}) {
    TKFile& missing = NewFile(name);
    TDefineArray* array = NewArray(VariableType::Integer, 4);
    missing.TargetArray = array;
    AddMove(missing.OnRead, value);
    Run(missing, FileActionCode::Read);
    EXPECT_EQ(missing.FileSize, 0) << name;
    EXPECT_EQ(array->Size1, 0) << name;
    EXPECT_EQ(value->FloatValue, -1) << name;
  }
}

// A line ends at "\n", "\r\n" or a lone "\r", and an end at the very end of the text adds no empty
// line. Longer lines are split after 2045 characters, so 3000 become 2045 and 955.
TEST_F(Files, StringArraysReadLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  // clang-format off
  const Case cases[] = {
      {"lines.txt",      "a\r\n\nbc",         {"a", "", "bc"}},
      {"long.txt",       std::string(3000, 'x'), {std::string(2045, 'x'), std::string(955, 'x')}},
      {"return-end.txt", "a\r\nlast\r",       {"a", "last"}},
      {"returns.txt",    "a\rb\r\rc",         {"a", "b", "", "c"}},
      {"mixed.txt",      "a\nb\r\n\r\nc\n",    {"a", "b", "", "c"}},
  };
  // clang-format on
  for (const Case& test : cases) {
    WriteFile(test.name, std::vector<uint8_t>(test.text.begin(), test.text.end()));
    TKFile& file = NewFile(test.name);
    TDefineArray* array = NewArray(VariableType::String);
    file.TargetArray = array;
    Run(file, FileActionCode::Read);
    // Stops the test on a wrong count, since the loop below indexes the elements by the expected
    // number of lines.
    ASSERT_EQ(array->Size1, int32_t(test.lines.size())) << test.name;
    auto** elements = reinterpret_cast<const char**>(array->GetData());
    for (size_t i = 0; i < test.lines.size(); i++) EXPECT_EQ(elements[i], test.lines[i]) << test.name << " " << i;
  }
}

// The same ten bytes are read both ways. Four bytes per element give two integers, 1 and 2, and
// the last two bytes are left out; one byte per element gives ten integers.
TEST_F(Files, WholeArraysByEncoding) {
  WriteFile("ten.bin", Bytes({1, 0, 0, 0, 2, 0, 0, 0, 9, 9}));
  TKFile& raw = NewFile("ten.bin", 1);
  TDefineArray* words = NewArray(VariableType::Integer);
  raw.TargetArray = words;
  // OnRead starts at the beginning again after the array.
  TDefineVariable* first = NewVariable();
  AddMove(raw.OnRead, first);
  Run(raw, FileActionCode::Read);
  ASSERT_EQ(words->Size1, 2);
  EXPECT_EQ(reinterpret_cast<int32_t*>(words->GetData())[1], 2);
  int32_t firstBits;
  // The variable received the bytes 1, 0, 0, 0, which as a float is a tiny number close to zero,
  // so the bits are compared as an integer.
  std::memcpy(&firstBits, &first->FloatValue, 4);
  EXPECT_EQ(firstBits, 1);

  TKFile& bytes = NewFile("ten.bin", 0);
  TDefineArray* perByte = NewArray(VariableType::Integer);
  bytes.TargetArray = perByte;
  Run(bytes, FileActionCode::Read);
  ASSERT_EQ(perByte->Size1, 10);
  EXPECT_EQ(reinterpret_cast<int32_t*>(perByte->GetData())[9], 9);
}

// The array goes out first and the moved value follows, 301 values of four bytes. An array read
// takes the whole file, so the target grows to 301 elements and the moved -7 is the last one.
TEST_F(Files, AFloatArrayWrittenWholeReadsBackWithTheValuesAfterIt) {
  TKFile& file = NewFile("floats.bin", 1);
  TDefineArray* source = NewArray(VariableType::Float, 300);
  for (int i = 0; i < 300; i++) reinterpret_cast<float*>(source->GetData())[i] = float(i) * 0.5f;
  file.TargetArray = source;
  AddMove(file.OnWrite, NewVariable(-7));
  Run(file, FileActionCode::Write);
  EXPECT_EQ(fs::file_size(InProject("floats.bin")), 301u * 4);

  TDefineArray* target = NewArray(VariableType::Float);
  file.TargetArray = target;
  Run(file, FileActionCode::Read);
  ASSERT_EQ(target->Size1, 301);
  EXPECT_EQ(reinterpret_cast<float*>(target->GetData())[299], 149.5f);
  EXPECT_EQ(reinterpret_cast<float*>(target->GetData())[300], -7);
}

// Each case runs its action twice, and the only newline must be the last character, so the second
// refusal is silent. The messages are regular expressions, which lets one skip the path of the
// scratch folder.
TEST_F(Files, NamesOutsideTheProjectAndBadTargetsAreRefusedWithAMessage) {
  // The file really exists, so the read is refused for its name and not because nothing is there.
  WriteFile("../outside.bin", Bytes({1, 2, 3}));
  struct Case {
    const char* name;
    FileActionCode action;
    const char* message;
  };
  // clang-format off
  const Case cases[] = {
      {"../outside.bin",  FileActionCode::Read,  "TKFile \"../outside.bin\": the file name \"../outside.bin\" climbs out"},
      {"a/../../x.bin",   FileActionCode::Write, "climbs out of the project's folder"},
      {"/tmp/abs.bin",    FileActionCode::Write, "\"/tmp/abs.bin\" is absolute"},
      {"C:\\saves\\x",    FileActionCode::Write, "is absolute"},
      {"nodir/x.bin",     FileActionCode::Write, "cannot write \".*nodir/x.bin\""},
  };
  // clang-format on
  for (const Case& test : cases) {
    TKFile& file = NewFile(test.name);
    AddMove(file.OnWrite, NewVariable(1));
    ::testing::internal::CaptureStderr();
    Run(file, test.action);
    Run(file, test.action);
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(output, test.message)) << test.name << ": " << output;
    EXPECT_EQ(output.find('\n'), output.size() - 1) << "reported once: " << output;
    EXPECT_EQ(file.FileSize, 0);
  }
  // From the project folder, "a/../../x.bin" leads to this place, one level up.
  EXPECT_FALSE(fs::exists(directory / "x.bin"));
  EXPECT_FALSE(fs::exists("/tmp/abs.bin"));

  TKFile& file = NewFile("ten.bin");
  // The field accepts a component of another class, so the mismatch appears only when the action
  // runs. The file is still opened, and its size of 2 is reported.
  file.TargetArray = NewVariable();
  WriteFile("ten.bin", Bytes({1, 2}));
  ::testing::internal::CaptureStderr();
  Run(file, FileActionCode::Read);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("TargetArray is not an array"), std::string::npos);
  EXPECT_EQ(file.FileSize, 2);
}

// The move sits in a list that belongs to no file and is executed with no action under way, so it
// has nothing to read from or write to.
TEST_F(Files, MovesOutsideAFileActionDoNothing) {
  TDefineVariable* value = NewVariable(3);
  std::unique_ptr<TKComponentList> list(new TKComponentList());
  AddMove(list.get(), value);
  static_cast<TFileMoveData*>(list->At(0))->Execute();
  EXPECT_EQ(value->FloatValue, 3);
}

class ProjectFiles : public testing::VoxaProcess {};

// Runs the real program on the same project as text and as a built file. The file component has no
// moves, so the output is an empty file and only its location matters.
TEST_F(ProjectFiles, ARunProjectWritesBesideItselfBuiltOrAsText) {
  const char project[] = R"({"class": "TKApplication",
    "Content": [ { "class": "TKFile", "name": "save", "FileName": "voxa_saved_by_project.bin" } ],
    "OnLoaded": [ { "class": "TFileAction", "File": "save", "Action": 1 } ] })";
  fs::create_directories(Path("game"));
  WriteFile("game/game.json", project);
  ASSERT_EQ(Voxa("build game/game.json -o game/built.dat").status, 0);
  // The program's own folder is where the output must not appear.
  const fs::path besideExecutable = fs::path(VOXA_BINARY).parent_path() / "voxa_saved_by_project.bin";
  for (const char* file : {"game/game.json", "game/built.dat"}) {
    // Without this, the output of the first run would satisfy the check for the second.
    fs::remove(Path("game/voxa_saved_by_project.bin"));
    const testing::RunResult run = Voxa(std::string("--headless --frames 1 ") + file);
    EXPECT_EQ(run.status, 0) << file << ": " << run.err;
    EXPECT_TRUE(fs::exists(Path("game/voxa_saved_by_project.bin"))) << file;
    EXPECT_FALSE(fs::exists(besideExecutable)) << file;
    // Clears a misplaced file even after a failed check, so that it cannot affect the next pass.
    fs::remove(besideExecutable);
  }
}

}  // namespace
}  // namespace voxa
