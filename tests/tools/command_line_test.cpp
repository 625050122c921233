// Runs the real voxa executable the way authors and players do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "tests/support/voxa_process.h"

namespace voxa {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;

// Checks the command line from two sides: by running the built executable in a scratch directory,
// and by calling ParseRuntimeArguments directly. The process tests write a small JSON project,
// build it to binary data, then dump, bind or run the result and compare exit status, streams and
// files. Each test makes its own inputs, because the directory is emptied between tests, and the
// later commands in a test depend on the files of the earlier ones. OnTerminal replaces the usual
// redirection with a pseudo-terminal, to show how output to "-" depends on where it goes.
class CommandLine : public testing::VoxaProcess {};

// The tests look for the caption "hello" in dumps and saved states, so changing it here means
// changing those searches too.
const char kProject[] = R"({"class": "TKApplication", "Caption": "hello", "ClearColor": [0, 0, 1, 1]})";

TEST_F(CommandLine, BuildDumpAndRun) {
  WriteFile("game.json", kProject);
  ASSERT_EQ(Voxa("build game.json -o game.dat").status, 0);
  RunResult dump = Voxa("dump game.dat");
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("\"Caption\": \"hello\""), std::string::npos);
  ASSERT_EQ(Voxa("dump game.dat -o again.json").status, 0);
  // Dumping to a file and dumping to standard output must give the same bytes.
  EXPECT_EQ(ReadFile(Path("again.json")), dump.out);
  EXPECT_EQ(Voxa("--headless --frames 1 game.dat").status, 0);
}

TEST_F(CommandLine, HelpAndUsageErrors) {
  RunResult help = Voxa("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("voxa build"), std::string::npos);
  for (const char* command : {"build", "dump", "bind"}) {
    RunResult commandHelp = Voxa(std::string(command) + " --help");
    EXPECT_EQ(commandHelp.status, 0);
    EXPECT_NE(commandHelp.out.find(std::string("voxa ") + command), std::string::npos);
    RunResult bare = Voxa(command);
    EXPECT_NE(bare.status, 0);
    EXPECT_NE(bare.err.find("no input file"), std::string::npos) << bare.err;
  }
  EXPECT_NE(Voxa("build x.json").status, 0) << "build needs -o";
  EXPECT_NE(Voxa("--bogus").status, 0);
}

TEST_F(CommandLine, BuildErrorsNameTheFileAndPath) {
  WriteFile("bad.json", R"({"class": "TKApplication", "FOV": "wide"})");
  RunResult result = Voxa("build bad.json -o bad.dat");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("bad.json: $.FOV: expected a number"), std::string::npos) << result.err;
  // A failed build must not leave an output file that a later step could take for a good one.
  EXPECT_FALSE(fs::exists(Path("bad.dat")));
}

TEST_F(CommandLine, MalformedProjectIsAFatalErrorWithStatusOne) {
  WriteFile("game.json", kProject);
  ASSERT_EQ(Voxa("build game.json -o game.dat").status, 0);
  std::string data = ReadFile(Path("game.dat"));
  // Keeping the first half gives a file that begins like a real project but ends too early.
  WriteFile("cut.dat", data.substr(0, data.size() / 2));
  struct Case {
    const char* file;
    const char* message;
  };
  // This one builds without error, as any component may be the root of a data file; it is the run
  // that must refuse a root that is not an application.
  WriteFile("state.json", R"({"class": "TAppState"})");
  ASSERT_EQ(Voxa("build state.json -o state.dat").status, 0);
  for (Case c : {Case{"cut.dat", "Cannot load project"}, Case{"missing.dat", "cannot open"},
                 Case{"state.dat", "not an application"}}) {
    RunResult result = Voxa(std::string("--headless --frames 1 ") + c.file);
    EXPECT_EQ(result.status, 1) << c.file;
    EXPECT_NE(result.err.find("VOXA Error"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST_F(CommandLine, DefaultProjectIsBesideTheExecutableNotTheCurrentDirectory) {
  WriteFile("game.json", kProject);
  ASSERT_EQ(Voxa("build game.json -o voxa.dat").status, 0);
  // The current directory holds voxa.dat, the executable's directory does not.
  fs::create_directories(Path("bin"));
  // Running a copy lets the test decide what lies beside the executable, without touching the
  // build directory.
  fs::copy_file(VOXA_BINARY, Path("bin/voxa"));
  RunResult result = Run(Path("bin/voxa"), "--headless --frames 1");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("bin/voxa.dat"), std::string::npos) << result.err;
  // The same command now has to succeed, with nothing changed but the project placed beside the
  // executable.
  fs::copy_file(Path("voxa.dat"), Path("bin/voxa.dat"));
  EXPECT_EQ(Run(Path("bin/voxa"), "--headless --frames 1").status, 0);
}

TEST_F(CommandLine, BoundGameCarriesItsProject) {
  WriteFile("game.json", kProject);
  ASSERT_EQ(Voxa("build game.json -o game.dat").status, 0);
  RunResult bind = Voxa("bind game.dat -o game");
  ASSERT_EQ(bind.status, 0) << bind.err;
  // A broken voxa.dat beside it must not matter: the bound project comes first.
  WriteFile("voxa.dat", "garbage");
  EXPECT_EQ(Run(Path("game"), "--headless --frames 1").status, 0);
  // Switches must still be read when the project comes from the executable itself.
  EXPECT_EQ(Run(Path("game"), "-w -s --headless --frames 1").status, 0);
  // Its strings are unmasked in a private mapping: the file never changes, and
  // every run reads them right.
  const std::string bound = ReadFile(Path("game"));
  // Two runs are needed: the second would show a wrong caption if the first had changed the
  // strings in the file.
  for (const char* state : {"first.json", "second.json"}) {
    ASSERT_EQ(Run(Path("game"), "--headless --frames 1 --dump-state " + Path(state)).status, 0);
    EXPECT_NE(ReadFile(Path(state)).find("\"Caption\": \"hello\""), std::string::npos) << state;
  }
  EXPECT_TRUE(ReadFile(Path("game")) == bound);

  // Binding the bound game again replaces the project instead of stacking it.
  WriteFile("other.json", R"({"class": "TKApplication", "Caption": "other"})");
  ASSERT_EQ(Voxa("build other.json -o other.dat").status, 0);
  ASSERT_EQ(Run(Path("game"), "bind other.dat -o game2").status, 0);
  // The two bound games may differ in size just by their projects. If game has 5000 bytes,
  // game.dat 300 and other.dat 280, game2 must have 4980; a stacked project would make it 5280.
  EXPECT_EQ(fs::file_size(Path("game2")),
            fs::file_size(Path("game")) - fs::file_size(Path("game.dat")) + fs::file_size(Path("other.dat")));

  WriteFile("state.json", R"({"class": "TAppState"})");
  ASSERT_EQ(Voxa("build state.json -o state.dat").status, 0);
  EXPECT_EQ(Voxa("bind state.dat -o bad").status, 1) << "only an application can ship";
}

// A text project is bound as it runs: built first, to the same bytes as `voxa build` makes.
TEST_F(CommandLine, BindBuildsATextProjectFirst) {
  WriteFile("game.json", kProject);
  ASSERT_EQ(Voxa("build game.json -o game.dat").status, 0);
  ASSERT_EQ(Voxa("bind game.dat -o from_data").status, 0);
  RunResult bind = Voxa("bind game.json -o from_text");
  ASSERT_EQ(bind.status, 0) << bind.err;
  // Building on the way to binding a small project must print nothing, neither progress nor
  // warnings.
  EXPECT_EQ(bind.err, "");
  EXPECT_TRUE(ReadFile(Path("from_text")) == ReadFile(Path("from_data")));
  EXPECT_EQ(Run(Path("from_text"), "--headless --frames 1").status, 0);

  WriteFile("bad.json",
            R"({"class": "TKApplication", "OnUpdate": [{"class": "TKExpression", "Expression": "x = ;"}]})");
  RunResult bad = Voxa("bind bad.json -o bad");
  EXPECT_EQ(bad.status, 1);
  // rfind with position 0 matches at the start alone, so the message has to begin with the file
  // and the path to the expression. What follows "1:" is left open.
  EXPECT_EQ(bad.err.rfind("bad.json: $.OnUpdate[0].Expression:1:", 0), 0u) << bad.err;
  EXPECT_FALSE(fs::exists(Path("bad")));
  WriteFile("state.json", R"({"class": "TAppState"})");
  RunResult state = Voxa("bind state.json -o state");
  EXPECT_EQ(state.status, 1);
  EXPECT_NE(state.err.find("the root component is not an application"), std::string::npos) << state.err;
}

TEST_F(CommandLine, VersionNamesTheReleaseAndTheCommit) {
  RunResult version = Voxa("--version");
  EXPECT_EQ(version.status, 0);
  const std::string commit = VOXA_COMMIT;
  // The whole output is compared, so extra text fails. With an empty VOXA_COMMIT the parenthesis
  // must be gone too.
  EXPECT_EQ(version.out,
            std::string("voxa ") + VOXA_VERSION + (commit.empty() ? "" : " (commit " + commit + ")") + "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_NE(Voxa("--help").out.find("voxa --version"), std::string::npos);
}

TEST_F(CommandLine, DashOutputIsStandardOutput) {
  WriteFile("game.json", kProject);
  ASSERT_EQ(Voxa("build game.json -o game.dat").status, 0);
  ASSERT_EQ(Voxa("bind game.dat -o game").status, 0);
  struct Case {
    const char* arguments;
    std::string expected;
  };
  // The expected bytes are collected before the loop, from the same commands writing to a file or,
  // for dump, to standard output by default.
  const Case cases[] = {
      {"build game.json -o -", ReadFile(Path("game.dat"))},
      {"dump game.dat -o -", Voxa("dump game.dat").out},
      {"bind game.dat -o -", ReadFile(Path("game"))},
  };
  for (const Case& c : cases) {
    RunResult result = Voxa(c.arguments);
    EXPECT_EQ(result.status, 0) << c.arguments << ": " << result.err;
    // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing whole binaries; the byte
    // count is reported instead.
    EXPECT_TRUE(result.out == c.expected) << c.arguments << " wrote " << result.out.size() << " bytes";
    // The hyphen must not be taken as the name of a file to create.
    EXPECT_FALSE(fs::exists(Path("-"))) << c.arguments;
  }
}

class OnTerminal : public testing::VoxaProcess {
 protected:
  // Runs voxa with standard output on a pseudo-terminal; stderr goes to err.txt.
  RunResult VoxaOnTerminal(std::vector<std::string> arguments) const {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return {-1, "", "no pseudo-terminal"};
    // ptsname returns a buffer that a later call may overwrite, so the name is copied, and before
    // the fork, so the child finds it ready.
    const std::string side = ptsname(terminal);
    const std::string errPath = Path("err.txt");
    // The vector is a copy made for this call, so the program can go in front as argv[0]. It must
    // not change after the loop below, which stores pointers into its strings.
    arguments.insert(arguments.begin(), VOXA_BINARY);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      const int out = open(side.c_str(), O_RDWR);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // _exit leaves the child without running the exit handlers or flushing the stream buffers it
      // inherited from the test process. 127 is the status shells use for a command that could not
      // be run.
      if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The terminal stays open until the child has ended, as its output would otherwise fail. What
    // the child wrote there is not read, so the result's out is empty.
    close(terminal);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ReadFile(errPath)};
  }
};

TEST_F(OnTerminal, BinaryOutputToATerminalIsAUsageError) {
  WriteFile("game.json", kProject);
  ASSERT_EQ(Voxa("build game.json -o game.dat").status, 0);
  // The project holds no component named picture or song, so the export rows also require that the
  // terminal is refused before such a name is reported as unknown.
  const std::vector<std::vector<std::string>> binaryCommands = {
      {"build", "game.json", "-o", "-"},
      {"bind", "game.dat", "-o", "-"},
      {"export", "game.json", "picture", "-o", "-", "--format", "png"},
      {"export", "game.json", "song", "-o", "-", "--format", "wav"}};
  for (const auto& arguments : binaryCommands) {
    RunResult result = VoxaOnTerminal(arguments);
    // Status 2 sets a usage error apart from the status 1 that the tests above expect for a bad
    // project.
    EXPECT_EQ(result.status, 2) << arguments[0];
    EXPECT_NE(result.err.find("terminal"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(Path("-"))) << arguments[0];
  }
  RunResult text = VoxaOnTerminal({"dump", "game.dat", "-o", "-"});
  EXPECT_EQ(text.status, 0) << "text may go to a terminal: " << text.err;
}

TEST_F(CommandLine, LargeInputsShowProgressOnStderrOnly) {
  // A 12 MB base64 string: about 9 MB of binary data.
  WriteFile("big.json", R"({"class": "TKApplication", "Content": [{"class": "TKBitmap", "Producers": [)"
                        R"({"class": "TBitmapFromFile", "BitmapFile": ")" +
                            std::string(12'000'000, 'A') + R"("}]}]})");
  RunResult build = Voxa("build big.json -o big.dat");
  ASSERT_EQ(build.status, 0) << build.err;
  RunResult dump = Voxa("dump big.dat");
  ASSERT_EQ(dump.status, 0) << dump.err;
  for (const RunResult* result : {&build, &dump})
    for (const char* stage : {"reading", "MB", "parsing", "writing"})
      EXPECT_NE(result->err.find(stage), std::string::npos) << stage << " in " << result->err;
  EXPECT_TRUE(build.out.empty());
  // Together with the check of the last two bytes, this shows that no progress text comes before
  // or after the JSON.
  EXPECT_EQ(dump.out.rfind("{\n", 0), 0u) << "the text alone on standard output";
  EXPECT_EQ(dump.out.substr(dump.out.size() - 2), "}\n");

  WriteFile("small.json", kProject);
  // The order matters: the dump reads the small.dat that the build has just written. Small inputs
  // must leave stderr empty.
  for (const char* command : {"build small.json -o small.dat", "dump small.dat"}) {
    RunResult small = Voxa(command);
    EXPECT_EQ(small.status, 0) << command;
    EXPECT_EQ(small.err, "") << command;
  }
}

TEST(RuntimeArguments, OnlyArgumentsStartingWithAHyphenAreSwitches) {
  struct Case {
    std::vector<const char*> argv;
    bool ok, fullscreen, window, noSound;
    const char* project;
  };
  const Case cases[] = {
      {{"/farm/voxa"}, true, false, false, false, nullptr},
      {{"/work/voxa", "/farm/game.dat"}, true, false, false, false, "/farm/game.dat"},
      {{"voxa", "-f"}, true, true, false, false, nullptr},
      {{"voxa", "-w", "-s", "game.dat"}, true, false, true, true, "game.dat"},
      {{"voxa", "-fws"}, true, true, true, true, nullptr},
      {{"voxa", "-x"}, false, false, false, false, nullptr},
      {{"voxa", "a.dat", "b.dat"}, false, false, false, false, "a.dat"},
  };
  // Each case gets fresh options, so a switch set by one cannot leak into the next.
  for (const Case& c : cases) {
    RunOptions options;
    std::string error;
    std::vector<char*> argv;
    for (const char* argument : c.argv) argv.push_back(const_cast<char*>(argument));
    EXPECT_EQ(ParseRuntimeArguments(int(argv.size()), argv.data(), options, error), c.ok) << c.argv.back();
    // For rejected arguments the other columns are not compared; the parser must just say why it
    // refused.
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options.forceFullscreen, c.fullscreen) << c.argv.back();
    EXPECT_EQ(options.forceWindow, c.window) << c.argv.back();
    EXPECT_EQ(options.noSound, c.noSound) << c.argv.back();
    // A missing project path is compared as an empty string, so null and "" count as the same
    // here.
    EXPECT_STREQ(options.projectPath ? options.projectPath : "", c.project ? c.project : "");
  }
}

TEST(RuntimeArguments, DeterministicRunOptionsTakeTheirValues) {
  std::vector<const char*> args = {"voxa",         "--frames",   "12",           "--step", "0.25",
                                   "--screenshot", "a.png",      "--dump-state", "s.json", "--size",
                                   "320x200",      "--headless", "game.dat"};
  RunOptions options;
  std::string error;
  ASSERT_TRUE(ParseRuntimeArguments(int(args.size()), const_cast<char**>(args.data()), options, error)) << error;
  EXPECT_EQ(options.frames, 12);
  // An exact comparison is sound because 0.25 has an exact binary form; a step such as 0.1 would
  // depend on the type it is stored in.
  EXPECT_EQ(options.step, 0.25);
  EXPECT_EQ(options.screenshotPath, "a.png");
  EXPECT_EQ(options.dumpStatePath, "s.json");
  EXPECT_EQ(options.width, 320);
  EXPECT_EQ(options.height, 200);
  EXPECT_TRUE(options.headless);
  EXPECT_STREQ(options.projectPath, "game.dat");

  std::vector<const char*> input = {"voxa",      "--record-input",  "out.txt", "--replay-input",
                                    "in.txt",    "--record-frames", "frames",  "--wav",
                                    "sound.wav", "--driver",        "es3"};
  // A second RunOptions keeps these values apart from those of the first command line.
  RunOptions recorded;
  ASSERT_TRUE(ParseRuntimeArguments(int(input.size()), const_cast<char**>(input.data()), recorded, error)) << error;
  EXPECT_EQ(recorded.recordInputPath, "out.txt");
  EXPECT_EQ(recorded.replayInputPath, "in.txt");
  EXPECT_EQ(recorded.recordFramesDir, "frames");
  EXPECT_EQ(recorded.wavPath, "sound.wav");
  EXPECT_EQ(recorded.driver, "es3");

  // Covers options that end the line without their value, numbers out of range or unreadable, a
  // size without a height, an unknown switch and an unknown driver. "0x10" has the right form, as
  // 320x200 does, but a width of zero.
  const std::vector<std::vector<const char*>> bad = {
      {"voxa", "--frames"},         {"voxa", "--frames", "0"},   {"voxa", "--frames", "x"}, {"voxa", "--step", "-1"},
      {"voxa", "--size", "320"},    {"voxa", "--size", "0x10"},  {"voxa", "--bogus"},       {"voxa", "--record-input"},
      {"voxa", "--replay-input"},   {"voxa", "--record-frames"}, {"voxa", "--wav"},         {"voxa", "--driver"},
      {"voxa", "--driver", "gles2"}};
  for (const auto& arguments : bad) {
    RunOptions rejected;
    EXPECT_FALSE(ParseRuntimeArguments(int(arguments.size()), const_cast<char**>(arguments.data()), rejected, error))
        << arguments.back();
  }
}

}  // namespace
}  // namespace voxa
