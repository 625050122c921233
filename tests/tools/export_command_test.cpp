// `voxa export`: content refreshed as the runtime would and written by extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/wav.h"
#include "math/vector_math.h"
#include "scene/meshes.h"
#include "tests/support/voxa_process.h"
#include "tools/export.h"

namespace voxa {
namespace {

using testing::RunResult;

// The lines of one OBJ record type, without the type itself: "v 1 2 3" gives "1 2 3". The space
// added to the head keeps "v" from also matching "vt" and "vn" lines.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& head) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    if (line.starts_with(head + " ")) lines.push_back(line.substr(head.size() + 1));
  return lines;
}

// Reads words straight to float, not through double, so that a value can be compared exactly with
// the float it was written from.
std::vector<float> Floats(const std::string& line) {
  std::vector<float> values;
  std::istringstream stream(line);
  for (std::string word; stream >> word;) values.push_back(std::strtof(word.c_str(), nullptr));
  return values;
}

TEST(MeshObj, NumbersReadBackExactlyAndFacesFollowTheData) {
  std::unique_ptr<TMesh> mesh(Create<TMesh>());
  mesh->MakeNet(2, 0);  // thirds: 1/3 is not short in decimal
  const std::string plain = MeshToObj(*mesh);
  const auto vertices = LinesStarting(plain, "v");
  ASSERT_EQ(vertices.size(), size_t(mesh->VerticesCount));
  // The vertex lines must keep the order of the mesh, since faces refer to them by position. The
  // comparison is exact on purpose: a tolerance would hide a writer that prints too few digits for
  // 1/3.
  for (int32_t i = 0; i < mesh->VerticesCount; i++) {
    const std::vector<float> v = Floats(vertices[size_t(i)]);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], mesh->Vertices[i].x) << vertices[size_t(i)];
    EXPECT_EQ(v[1], mesh->Vertices[i].y);
  }
  EXPECT_EQ(Floats(LinesStarting(plain, "vt")[1])[0], mesh->TexCoords[1].x);
  // Each corner is position/texture/normal, counted from 1, so this triangle uses the mesh's
  // vertices 0, 1 and 4.
  EXPECT_EQ(LinesStarting(plain, "f")[0], "1/1/1 2/2/2 5/5/5");

  // The pointer takes over the array before the mesh's own pointer is cleared, so the array is
  // still freed when the test ends.
  std::unique_ptr<Vector2[]> texCoords(mesh->TexCoords);  // the mesh without texture coordinates
  mesh->TexCoords = nullptr;
  mesh->AddColors();
  mesh->Colors[0] = PackColor({1, 0, 0.2f, 1});
  const std::string coloured = MeshToObj(*mesh);
  EXPECT_TRUE(LinesStarting(coloured, "vt").empty());
  // Colours follow the position on the same line, three numbers and three more. The fourth colour
  // component is not written.
  EXPECT_EQ(Floats(LinesStarting(coloured, "v")[0]).size(), 6u);
  EXPECT_EQ(LinesStarting(coloured, "v")[0], "-0.5 -0.5 0 1 0 0.2");
  // Without texture coordinates the middle place stays empty but both slashes remain; with one
  // slash the normal's number would be read as a texture index.
  EXPECT_EQ(LinesStarting(coloured, "f")[1], "2//2 6//6 5//5");
}

class ExportCommandLine : public testing::VoxaProcess {};

// The tower holds no vertices of its own, only producers, so a correct export proves that they
// were run. Two boxes of 24 vertices and 12 triangles give the 48 vertices and 24 faces expected
// below.
const char kProject[] = R"({"class": "TKApplication", "Content": [
  {"class": "TMaterial", "name": "paint"},
  {"class": "TMesh", "name": "tower", "Producers": [{"class": "TMeshLoop", "Count": 2, "Position": [0, 2, 0],
    "OnIteration": [{"class": "TMeshBox"}]}]}]})";

TEST_F(ExportCommandLine, WritesTheRefreshedMeshByLabelOrPath) {
  BuildProject("p", kProject);
  // The binary project is addressed by path only, because labels exist only in the text form. All
  // three ways must reach the same mesh.
  for (const std::string& arguments :
       {std::string("p.json tower"), std::string("p.json '$.Content[1]'"), std::string("p.dat '$.Content[1]'")}) {
    RunResult run = Voxa("export " + arguments + " -o tower.obj");
    ASSERT_EQ(run.status, 0) << arguments << ": " << run.err;
    const std::string obj = ReadFile(Path("tower.obj"));
    EXPECT_EQ(LinesStarting(obj, "v").size(), 48u) << arguments;
    EXPECT_EQ(LinesStarting(obj, "vn").size(), 48u);
    EXPECT_EQ(LinesStarting(obj, "f").size(), 24u);
    // Starts far below any vertex so that the result comes from the file. The second box is
    // centred at y = 2 and reaches 1 above its centre, which gives 3.
    float top = -1e9f;
    for (const std::string& line : LinesStarting(obj, "v")) top = std::max(top, Floats(line)[1]);
    EXPECT_EQ(top, 3) << "the second box is moved up by the loop";
  }
}

// A polygonised surface must be watertight: every edge is met by exactly two triangles, once in each direction.
TEST_F(ExportCommandLine, TheBlobsExampleExportsAClosedConsistentlyWoundMesh) {
  RunResult run = Voxa("export " + std::string(VOXA_SOURCE_DIR) + "/examples/blobs.json blobs -o blobs.obj");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string obj = ReadFile(Path("blobs.obj"));
  const size_t vertexCount = LinesStarting(obj, "v").size();
  const std::vector<std::string> faces = LinesStarting(obj, "f");
  ASSERT_FALSE(faces.empty());
  // Counts each edge by its ordered pair of vertex numbers, so 1-2 and 2-1 are separate entries.
  // The triangle 1 2 3 adds 1-2, 2-3 and 3-1. This works only if neighbouring triangles share
  // vertex numbers; equal positions under different numbers would look like holes.
  std::map<std::pair<long, long>, int> directedEdges;
  for (const std::string& face : faces) {
    std::vector<long> corners;
    std::istringstream stream(face);
    // The conversion stops at the first slash, which leaves just the position index of a corner
    // such as "12//12".
    for (std::string corner; stream >> corner;) corners.push_back(std::strtol(corner.c_str(), nullptr, 10));
    ASSERT_EQ(corners.size(), 3u) << face;
    for (size_t i = 0; i < 3; i++) {
      // OBJ counts from 1, so 0 is as wrong as a number beyond the last vertex.
      ASSERT_TRUE(corners[i] >= 1 && size_t(corners[i]) <= vertexCount) << face;
      directedEdges[{corners[i], corners[(i + 1) % 3]}]++;
    }
  }
  // A count of 2 means two triangles run along an edge in the same direction, so one of them is
  // turned over or there is one too many. A missing reverse edge means no neighbour on the other
  // side.
  for (const auto& [edge, count] : directedEdges) {
    EXPECT_EQ(count, 1) << "edge " << edge.first << "-" << edge.second << " used twice in one direction";
    EXPECT_TRUE(directedEdges.contains({edge.second, edge.first}))
        << "edge " << edge.first << "-" << edge.second << " borders a hole";
  }
}

// Only the top half is painted, so a file written bottom row first would fail both checks: row 0
// would be transparent and row 3 red.
TEST_F(ExportCommandLine, WritesABitmapAsRgbaPngTopRowFirst) {
  // Red over the upper half of the picture (y up in the producer's area), transparent below.
  BuildProject("b", R"({"class": "TKApplication", "Content": [
    {"class": "TKBitmap", "name": "flag", "Width": 8, "Height": 4, "Producers": [
      {"class": "TBitmapRect", "Color": [1, 0, 0, 1], "Area": [-1, 1, 1, 0]}]}]})");
  RunResult run = Voxa("export b.json flag -o flag.png");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto image = ReadPng("flag.png");
  ASSERT_EQ(image.width, 8);
  ASSERT_EQ(image.height, 4);
  // Four bytes per pixel, rows from the top: (3, 3) in a picture 8 wide starts at byte (3 * 8 + 3)
  // * 4 = 108. Index 0 is red and index 3 is alpha.
  auto pixel = [&](int x, int y) { return &image.rgba[size_t(y * image.width + x) * 4]; };
  EXPECT_EQ(pixel(3, 0)[0], 255);
  EXPECT_EQ(pixel(3, 0)[3], 255);
  EXPECT_EQ(pixel(3, 3)[3], 0);
}

// Drawing producers draw into the export's surface: it must be as large as the bitmap.
TEST_F(ExportCommandLine, ABitmapLargerThanTheDefaultWindowExportsWhole) {
  BuildProject("b", R"({"class": "TKApplication", "Content": [
    {"class": "TKBitmap", "name": "wall", "Width": 256, "Height": 160, "Producers": [
      {"class": "TBitmapRect", "Color": [1, 0, 0, 1], "Area": [-1, -1, 1, 1]}]}]})");
  RunResult run = Voxa("export b.json wall -o wall.png");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto image = ReadPng("wall.png");
  ASSERT_EQ(image.width, 256);
  ASSERT_EQ(image.height, 160);
  // The four corners and the middle: a drawing surface smaller than the bitmap would leave at
  // least one corner unpainted.
  for (const auto& [x, y] : {std::pair{0, 0}, {255, 0}, {128, 80}, {0, 159}, {255, 159}}) {
    const uint8_t* pixel = &image.rgba[size_t(y * image.width + x) * 4];
    EXPECT_EQ(pixel[0], 255) << x << "," << y;
    EXPECT_EQ(pixel[3], 255) << x << "," << y;
  }
}

// The project outlives the graphics context of the export: a failed write must still
// end with its message and status 1, never in the textures' destructors.
TEST_F(ExportCommandLine, BitmapsThatCannotBeWrittenEndWithAMessage) {
  BuildProject("b", R"({"class": "TKApplication", "Content": [
    {"class": "TKBitmap", "name": "flag", "Width": 8, "Height": 4, "Producers": [{"class": "TBitmapNoise"}]},
    {"class": "TKBitmap", "name": "empty", "Width": 0, "Height": 0}]})");
  struct Case {
    std::string arguments, message;
  };
  // The first and last cases fail on opening the file, since the directory does not exist, and
  // cover both project forms. The middle one has no pixels and must be refused with its own
  // message.
  for (const Case& c : {Case{"b.json flag -o missing/flag.png", "cannot write \"missing/flag.png\""},
                        Case{"b.json empty -o empty.png", "the bitmap is 0 x 0 pixels: there is nothing to write"},
                        Case{"b.dat '$.Content[0]' -o missing/flag.png", "cannot write \"missing/flag.png\""}}) {
    RunResult run = Voxa("export " + c.arguments);
    // The message names the project file, which is the first word of the arguments.
    const std::string input = c.arguments.substr(0, c.arguments.find(' '));
    EXPECT_EQ(run.status, 1) << c.arguments;
    // Compared whole and not searched, so further output on the error stream, such as that of a
    // crash while shutting down, fails the test too.
    EXPECT_EQ(run.err, "voxa export: " + input + ": " + c.message + "\n") << c.arguments;
  }
}

TEST_F(ExportCommandLine, WritesSamplesAndSongsAsWav) {
  const std::string example = std::string(VOXA_SOURCE_DIR) + "/examples/music_and_sounds.json";
  struct Case {
    const char* target;
    double minSeconds, maxSeconds;
  };
  // The sample is 0.2 s long; the looping song is rendered once, to the end of its last note's tail.
  for (const Case& c : {Case{"thump", 0.2, 0.2001}, Case{"song", 1.0, 60.0}}) {
    RunResult run = Voxa("export " + example + " " + c.target + " -o out.wav");
    ASSERT_EQ(run.status, 0) << c.target << ": " << run.err;
    std::vector<StereoFrame> frames;
    ASSERT_TRUE(ReadWav(ReadFile(Path("out.wav")), frames)) << c.target;
    // A frame holds both channels, so the count of frames divided by the rate is the length
    // without a further division by two.
    const double seconds = double(frames.size()) / 44100;
    // One frame of slack allows for rounding: 0.2 s is 8820 frames, and 8819 still pass. The upper
    // limit of 0.2001 s lets through at most 8824.
    EXPECT_GE(seconds, c.minSeconds - 1.0 / 44100) << c.target;
    EXPECT_LE(seconds, c.maxSeconds) << c.target;
    float peak = 0;
    // A silent file of the right length would pass the checks above, so the loudest sample of
    // either channel must be clearly above zero.
    for (const StereoFrame& frame : frames) peak = std::max({peak, std::abs(frame.Left), std::abs(frame.Right)});
    EXPECT_GT(peak, 0.01f) << c.target;
  }
}

// Standard output has no extension: the format comes from --format, and the bytes are the file's.
TEST_F(ExportCommandLine, DashOutputWritesTheFormatNamedByFormat) {
  BuildProject("p", kProject);
  const std::string sounds = std::string(VOXA_SOURCE_DIR) + "/examples/music_and_sounds.json";
  WriteFile("b.json", R"({"class": "TKApplication", "Content": [{"class": "TKBitmap", "name": "flag", "Width": 8,
    "Height": 4, "Producers": [{"class": "TBitmapRect", "Color": [1, 0, 0, 1], "Area": [-1, 1, 1, 0]}]}]})");
  struct Case {
    std::string projectAndTarget, format;
  };
  // Each target is first written to a file, which then serves as the expected output. The "OBJ"
  // case shows that capitals are accepted both as an extension and after --format.
  for (const Case& c : {Case{"p.json tower", "obj"}, Case{"b.json flag", "png"}, Case{sounds + " thump", "wav"},
                        Case{"p.dat '$.Content[1]'", "OBJ"}}) {
    RunResult file = Voxa("export " + c.projectAndTarget + " -o out." + c.format);
    ASSERT_EQ(file.status, 0) << c.format << ": " << file.err;
    RunResult piped = Voxa("export " + c.projectAndTarget + " -o - --format " + c.format);
    ASSERT_EQ(piped.status, 0) << c.format << ": " << piped.err;
    // Checked apart from the output, because a notice mixed into standard output would damage the
    // file being piped.
    EXPECT_EQ(piped.err, "") << c.format;
    // Compared inside EXPECT_TRUE so that a mismatch reports a size and does not print the binary
    // content of both strings.
    EXPECT_TRUE(piped.out == ReadFile(Path("out." + c.format))) << c.format << ": " << piped.out.size() << " bytes";
  }
  RunResult named = Voxa("export b.json flag -o picture --format png");
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(ReadPng("picture").width, 8) << "--format wins over a file name without an extension";
}

TEST_F(ExportCommandLine, FormatErrorsSayWhatIsWanted) {
  BuildProject("p", kProject);
  struct Case {
    std::string arguments;
    int status;
    std::string message;
  };
  // Status 2 means the command line itself is incomplete; status 1 means it was understood but
  // cannot be carried out, as with an unknown format or one that does not suit the mesh.
  for (const Case& c :
       {Case{"p.json tower -o -", 2, "-o - needs --format (obj, png or wav)"},
        Case{"p.json tower -o - --format gif", 1, "there is no format \"gif\"; formats are obj, png or wav"},
        Case{"p.json tower -o - --format wav", 1, "a TMesh cannot be written as \".wav\""},
        Case{"p.json tower -o - --format", 2, "--format needs a format"}}) {
    RunResult run = Voxa("export " + c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    // Standard output stands for the file here, so it must stay empty on failure: whatever reads
    // the pipe would take any text for content.
    EXPECT_EQ(run.out, "") << c.arguments;
  }
}

TEST_F(ExportCommandLine, HelpNamesEveryFormat) {
  RunResult help = Voxa("export --help");
  ASSERT_EQ(help.status, 0);
  for (const char* format : {".obj", ".png", ".wav", "--format obj|png|wav", "TSample", "TMusic"})
    EXPECT_NE(help.out.find(format), std::string::npos) << format << " in " << help.out;
}

// The project holds two components, "paint" at index 0 and "tower" at index 1. The cases therefore
// cover a component of the wrong kind, an unknown label, a path past the end, a label used with a
// binary project, a format that does not suit the target and no target.
TEST_F(ExportCommandLine, BadTargetsAreClearErrors) {
  BuildProject("p", kProject);
  struct Case {
    std::string arguments, message;
  };
  for (const Case& c : {Case{"p.json paint -o x.obj", "paint is a TMaterial, not content"},
                        Case{"p.json nobody -o x.obj", "no component is labelled \"nobody\""},
                        Case{"p.json '$.Content[7]' -o x.obj", "no component at $.Content[7]"},
                        Case{"p.dat tower -o x.obj", "exist only in text projects"},
                        Case{"p.json tower -o x.wav", "a TMesh cannot be written as \".wav\""},
                        Case{"p.json -o x.obj", "no TARGET given"}}) {
    RunResult run = Voxa("export " + c.arguments);
    EXPECT_EQ(run.status, 1) << c.arguments;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
  }
}

}  // namespace
}  // namespace voxa
