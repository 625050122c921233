/*
 * Carries a run from the command line to the exit code. RunRuntime parses the arguments into
 * RunOptions, builds a text project if one is named, loads the application, lends it the replay,
 * recording and sound capture, and writes the remaining output files once Run returns. With
 * --watch, KeepRunning polls the project's files through the afterFrame hook; a successful rebuild
 * leaves its data in ProjectWatch and ends Run, and the loop in RunRuntime then swaps in a new
 * application. Bad arguments and failed text builds return before the platform is opened, while
 * later failures go through FatalError.
 */
#include "app/runtime.h"

#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "app/application.h"
#include "app/application_script_host.h"
#include "app/project_source.h"
#include "audio/wav.h"
#include "core/fatal_error.h"
#include "math/random_noise.h"
#include "platform/input_script.h"
#include "platform/platform.h"
#include "render/gl_drivers.h"
#include "vm/vm.h"

namespace voxa {

const char kRuntimeUsage[] =
    "Usage: voxa [-f] [-w] [-s] [OPTIONS] [PROJECT]\n"
    "                                   run a project (default: the bound project, else voxa.dat beside\n"
    "                                   the executable); -f full screen, -w window (wins), -s no sound\n"
    "         --frames N                end after N frames\n"
    "         --step S                  virtual clock: frame k (from 1) sees Time = k * S, no pacing\n"
    "         --screenshot FILE.png     after the last frame, save the picture (RGBA, top row first)\n"
    "         --dump-state FILE.json    after the last frame, save the whole tree with current values\n"
    "         --size WxH                window size instead of the project's\n"
    "         --headless                run without a display server\n"
    "         --record-input FILE       write each frame's input changes to FILE as text\n"
    "         --replay-input FILE       take the input from FILE instead of the devices\n"
    "         --record-frames DIR       save every frame as DIR/frame-000001.png ...\n"
    "         --wav FILE.wav            render the sound in step with the frame clock into FILE.wav\n"
    "                                   (float stereo, 44100 Hz) instead of playing it\n"
    "         --watch                   rebuild a text project when its files change and restart it\n"
    "         --driver gl|es3           draw with desktop OpenGL's drivers or the GLES 3 / WebGL 2 one\n"
    "                                   (default: the environment variable VOXA_DRIVER, else gl)\n";

namespace {

// A text project's files and when they last changed, for --watch.
struct ProjectWatch {
  const RuntimeTools* tools = nullptr;
  std::string path;
  std::vector<std::string> files;
  // times[i] belongs to files[i]; Remember refills both together.
  std::vector<std::filesystem::file_time_type> times;
  std::chrono::steady_clock::time_point nextCheck;
  // Holds the new project data from a successful Check until RunRuntime moves it into the next
  // application.
  std::vector<uint8_t> rebuilt;
  bool restart = false;

  // The error_code overload does not throw: a missing file gives the smallest file time. Deleting
  // a file therefore counts as one change, and its return as another.
  static std::filesystem::file_time_type TimeOf(const std::string& file) {
    std::error_code error;
    return std::filesystem::last_write_time(file, error);
  }
  void Remember(std::vector<std::string> names) {
    files = std::move(names);
    times.clear();
    for (const std::string& file : files) times.push_back(TimeOf(file));
  }
  bool Changed() const {
    // Any difference counts, not only a later time, so putting back an older copy of a file also
    // triggers a rebuild.
    for (size_t i = 0; i < files.size(); i++)
      if (TimeOf(files[i]) != times[i]) return true;
    return false;
  }
  // A failed rebuild is reported and the running project goes on; a restart says
  // so in one line.
  void Check() {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextCheck) return;
    // At 60 frames a second the files are looked at about every 15th frame, not after each one.
    nextCheck = now + std::chrono::milliseconds(250);
    if (!Changed()) return;
    std::vector<std::string> names;
    std::string errors;
    std::vector<uint8_t> data;
    const bool built = tools->buildTextProject(path, data, names, errors);
    // A failed build keeps the old file list but takes the new times, so the same errors are not
    // printed again every 250 ms; the next attempt waits for another change.
    Remember(built ? names : files);
    if (!built) {
      std::fputs(errors.c_str(), stderr);
      return;
    }
    std::fprintf(stderr, "voxa: %s changed; restarting\n", path.c_str());
    rebuilt = std::move(data);
    restart = true;
  }
};

// The hook is a plain function and carries no state, so it finds the watch here. It points at a
// local of RunRuntime, which sets it before installing the hook and clears it before returning.
ProjectWatch* activeWatch = nullptr;

bool KeepRunning(TKApplication&) {
  activeWatch->Check();
  return !activeWatch->restart;
}

// Accepts 1 to 1000000000 with nothing after the digits: "12x" fails because end stops at the x. A
// number too long for strtol comes back as the largest long and fails the range test. value
// changes only on success.
bool ParseCount(const char* text, int& value) {
  char* end = nullptr;
  long parsed = std::strtol(text, &end, 10);
  if (*text == 0 || *end != 0 || parsed < 1 || parsed > 1000000000) return false;
  value = int(parsed);
  return true;
}

// Refuses zero, negatives, "inf", "nan" and numbers that overflow, such as "1e999". value is
// written before the tests, so it means something only when the result is true.
bool ParseStep(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return *text != 0 && *end == 0 && std::isfinite(value) && value > 0;
}

bool ParseSize(const char* text, int& width, int& height) {
  char* end = nullptr;
  long w = std::strtol(text, &end, 10);
  // For "320x240" the first strtol stops at the x and the second starts just after it. "320" ends
  // at the terminator and fails here, before end + 1 could step past it.
  if (*end != 'x' && *end != 'X') return false;
  long h = std::strtol(end + 1, &end, 10);
  if (*end != 0 || w < 1 || h < 1 || w > 16384 || h > 16384) return false;
  width = int(w);
  height = int(h);
  return true;
}

void MakeFramesDirectory(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // An existing directory is no error, but a path that names a plain file is refused.
  if (error || !std::filesystem::is_directory(path)) FatalError("Cannot make the frames directory \"" + path + "\"");
}

}  // namespace

// Named options are matched first, then clusters of single-dash letters, then unknown options, and
// what is left is the project. A lone "-" therefore counts as a project path. A repeated option
// keeps its last value, and options read before an error stay set.
bool ParseRuntimeArguments(int argc, char** argv, RunOptions& options, std::string& error) {
  for (int i = 1; i < argc; i++) {
    const std::string argument = argv[i];
    // Null for the last argument. The next argument is taken as the value even if it starts with
    // '-', and the branch that uses it advances i so that it is not parsed again.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto needsValue = [&](const char* what) {
      if (value) return true;
      error = argument + " needs " + what;
      return false;
    };
    if (argument == "--headless") {
      options.headless = true;
    } else if (argument == "--watch") {
      options.watch = true;
    } else if (argument == "--frames") {
      if (!needsValue("a frame count")) return false;
      if (!ParseCount(value, options.frames)) return error = "--frames needs a positive whole number", false;
      i++;
    } else if (argument == "--step") {
      if (!needsValue("seconds per frame")) return false;
      if (!ParseStep(value, options.step)) return error = "--step needs a positive number of seconds", false;
      i++;
    } else if (argument == "--screenshot") {
      if (!needsValue("a file name")) return false;
      options.screenshotPath = value;
      i++;
    } else if (argument == "--dump-state") {
      if (!needsValue("a file name")) return false;
      options.dumpStatePath = value;
      i++;
    } else if (argument == "--record-input" || argument == "--replay-input") {
      if (!needsValue("a file name")) return false;
      (argument == "--record-input" ? options.recordInputPath : options.replayInputPath) = value;
      i++;
    } else if (argument == "--wav") {
      if (!needsValue("a file name")) return false;
      options.wavPath = value;
      i++;
    } else if (argument == "--record-frames") {
      if (!needsValue("a directory")) return false;
      options.recordFramesDir = value;
      i++;
    } else if (argument == "--driver") {
      if (!needsValue("gl or es3")) return false;
      DriverFamily family;
      if (!DriverFamilyNamed(value, family)) return error = "--driver needs gl or es3", false;
      options.driver = value;
      i++;
    } else if (argument == "--size") {
      if (!needsValue("WIDTHxHEIGHT")) return false;
      if (!ParseSize(value, options.width, options.height))
        return error = "--size needs WIDTHxHEIGHT, e.g. 320x240", false;
      i++;
    } else if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-') {
      // "-fs" sets both full screen and no sound.
      for (char letter : argument.substr(1)) {
        if (letter == 'f')
          options.forceFullscreen = true;
        else if (letter == 'w')
          options.forceWindow = true;
        else if (letter == 's')
          options.noSound = true;
        else
          return error = "unknown switch -" + std::string(1, letter), false;
      }
    } else if (argument.size() > 1 && argument[0] == '-') {
      error = "unknown option " + argument;
      return false;
    } else if (options.projectPath) {
      error = "more than one project given";
      return false;
    } else {
      options.projectPath = argv[i];
    }
  }
  return true;
}

// Returns 0 after a finished run or the help text, 1 when the text project does not build, and 2
// for bad arguments or a replay file that cannot be loaded.
int RunRuntime(int argc, char** argv, const RuntimeTools& tools) {
  // Help is looked for before any parsing, so it wins even when another argument is wrong.
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(tools.usage, stdout);
      return 0;
    }
  }
  RunOptions options;
  std::string error;
  if (!ParseRuntimeArguments(argc, argv, options, error)) {
    std::fprintf(stderr, "voxa: %s\n%s", error.c_str(), tools.usage);
    return 2;
  }
  InputScript replay;
  if (!options.replayInputPath.empty() && !replay.Load(options.replayInputPath, error)) {
    std::fprintf(stderr, "voxa: %s\n", error.c_str());
    return 2;
  }
  // A text project is built before anything opens, so that its errors end the run quietly.
  const std::string projectPath = options.projectPath ? options.projectPath : "";
  // Without a build function, a .json path goes to LoadApplication like any other path.
  const bool isText = projectPath.ends_with(".json") && tools.buildTextProject;
  if (options.watch && !isText) {
    std::fprintf(stderr, "voxa: --watch needs a text project (.json)\n%s", tools.usage);
    return 2;
  }
  std::vector<uint8_t> textData;
  std::vector<std::string> textFiles;
  if (isText && !tools.buildTextProject(projectPath, textData, textFiles, error)) {
    std::fputs(error.c_str(), stderr);
    return 1;
  }
  // Made for every run, but without --watch its restart flag stays false and the restart loop
  // below is never entered.
  ProjectWatch watch;
  watch.tools = &tools;
  watch.path = projectPath;
  if (options.watch) {
    watch.Remember(textFiles);
    activeWatch = &watch;
    Hooks.afterFrame = KeepRunning;
  }
  // Arithmetic faults give infinities and NaNs, never traps.
  std::fesetenv(FE_DFL_ENV);
  InitPlatform({.headless = options.headless});
  // Building a text project draws random numbers too; the game starts where a built one does.
  ResetRandomGenerator();
  TKApplication* application = nullptr;
  if (isText) {
    // LoadApplicationFromData sees only bytes, so the folder is set here; LoadApplication sets it
    // itself for a path.
    UseFolderOfProject(projectPath);
    // The cast relies on ReadApplication having refused a root of any other class.
    application = static_cast<TKApplication*>(LoadApplicationFromData(std::move(textData), projectPath));
  } else {
    application = static_cast<TKApplication*>(LoadApplication(options.projectPath));
  }
  SetRunningApplication(application);
  SetScriptSourceName(projectPath);
  // A run before this one in the process may have left the clock virtual.
  UseVirtualClock(options.step);
  std::ofstream recording;
  // Declared after the stream it is given, so it is destroyed before that stream.
  std::optional<InputRecorder> recorder;
  if (!options.recordInputPath.empty()) {
    recording.open(options.recordInputPath, std::ios::binary | std::ios::trunc);
    if (!recording) FatalError("Cannot write the input recording \"" + options.recordInputPath + "\"");
    recorder.emplace(recording);
  }
  if (!options.recordFramesDir.empty()) MakeFramesDirectory(options.recordFramesDir);
  std::optional<SoundCapture> capture;
  if (!options.wavPath.empty()) capture.emplace();
  // A restarted project goes on with the same input, recording and sound capture.
  auto attachCaptures = [&](TKApplication& app) {
    // The application only borrows these locals; it is deleted below while they still exist.
    if (!options.replayInputPath.empty()) app.InputReplay = &replay;
    if (recorder) app.InputRecording = &*recorder;
    if (capture) app.WavCapture = &*capture;
  };
  attachCaptures(*application);

  application->Run(options);
  // The old application goes before the new one is read, so two trees never exist at once. The
  // random generator is reset as for the first start, and restart is cleared before Run, or
  // KeepRunning would stop the new application at its first check.
  while (watch.restart) {
    delete application;
    ResetRandomGenerator();
    application = static_cast<TKApplication*>(LoadApplicationFromData(std::exchange(watch.rebuilt, {}), projectPath));
    watch.restart = false;
    SetRunningApplication(application);
    attachCaptures(*application);
    application->Run(options);
  }
  Hooks.afterFrame = nullptr;
  activeWatch = nullptr;

  if (capture && !WriteWav(options.wavPath, capture->Frames(), error))
    FatalError("Cannot write the sound file \"" + options.wavPath + "\"");

  // Flushing brings out write errors that buffering would hide until the stream closes. is_open is
  // false when no recording was asked for.
  if (recording.is_open() && !recording.flush())
    FatalError("Cannot write the input recording \"" + options.recordInputPath + "\"");

  // Needs the live tree, so it comes before the delete.
  if (!options.dumpStatePath.empty() && tools.writeStateText) {
    std::ofstream out(options.dumpStatePath, std::ios::binary | std::ios::trunc);
    out << tools.writeStateText(*application);
    if (!out) FatalError("Cannot write the state dump \"" + options.dumpStatePath + "\"");
  }
  delete application;
  SetRunningApplication(nullptr);
  ShutdownPlatform();
  return 0;
}

}  // namespace voxa
