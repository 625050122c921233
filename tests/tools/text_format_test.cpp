/*
 * Checks the conversion between the JSON text form of a project and its binary form, in both
 * directions. Build goes from text to bytes and Dump from bytes to text, and the tests compare one
 * with the other, inspect the loaded component, or look at the bytes of a single type stream.
 * Components are also created directly where the text form cannot express the value needed, such
 * as a Boolean byte of 7.
 */
#include "tools/text_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "app/application.h"
#include "core/project_reader.h"
#include "tools/project_writer.h"

namespace voxa {
namespace {

std::string ReadFixture(const char* name) {
  std::ifstream file(std::string(VOXA_SOURCE_DIR) + "/tests/tools/fixtures/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Errors from parsing the text and from writing the binary both leave this function as exceptions,
// so BuildError covers the two stages.
std::vector<uint8_t> Build(const std::string& text) {
  ProjectDocument document = ParseTextProject(text);
  return BuildBinaryProject(document);
}

std::string Dump(const std::vector<uint8_t>& data) {
  return WriteTextProject(ReadBinaryProject(data.data(), int64_t(data.size())));
}

std::string BuildError(const std::string& text) {
  try {
    Build(text);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// The fixture's own text is not compared, because labels, order and number formats may change in a
// dump. The first dump is the reference: building it must give the same bytes, and dumping those
// the same text.
TEST(TextFormat, RoundTripOfEveryPropertyTypeIsByteIdentical) {
  std::vector<uint8_t> first = Build(ReadFixture("every_type.json"));
  std::string text = Dump(first);
  std::vector<uint8_t> second = Build(text);
  EXPECT_EQ(first, second);
  EXPECT_EQ(Dump(second), text) << "the dump is canonical";
}

TEST(TextFormat, DumpIsCanonical) {
  // Camera names its target before Content defines it, so the reference has to be resolved after
  // the whole tree is known. The label itself does not survive the binary form; the dump gives out
  // c1 in its place.
  std::vector<uint8_t> data = Build(R"({
    "Camera": "my camera", "FOV": 0.1, "class": "TKApplication",
    "Content": [ { "Position": [1, 2.5, -3], "name": "my camera", "class": "TCamera" } ],
    "Caption": "x"
  })");
  // Properties in PropId order, labels renamed in tree order, floats shortest.
  const std::string expected = R"({
  "class": "TKApplication",
  "Content": [
    {
      "class": "TCamera",
      "name": "c1",
      "Position": [1, 2.5, -3]
    }
  ],
  "Caption": "x",
  "Camera": "c1",
  "FOV": 0.1
}
)";
  EXPECT_EQ(Dump(data), expected);
}

TEST(TextFormat, ValuesReadAsTheRuntimeSeesThem) {
  ProjectDocument document = ParseTextProject(R"({
    "class": "TKApplication", "Caption": "caf\u00e9", "ClearColor": [1, 0.5, 0, 1],
    "FOV": 1e-45, "EscapeToQuit": false, "Fullscreen": true, "ScreenMode": 255, "RenderPasses": -2147483648
  })");
  // The checks below use the document that was read back, so they cover storage as well as
  // parsing.
  std::vector<uint8_t> data = BuildBinaryProject(document);
  ProjectDocument read = ReadBinaryProject(data.data(), int64_t(data.size()));
  auto* app = static_cast<TKApplication*>(read.root);
  // The character U+00E9 is stored as the single byte 0xE9, not as its two-byte UTF-8 sequence.
  EXPECT_STREQ(app->Caption, "caf\xe9");
  // 0.5 * 255 is 127.5, which is stored as 128 and reads back as about 0.502.
  EXPECT_NEAR(app->ClearColor.g, 128 / 255.0f, 1e-7) << "colours are stored as bytes";
  // This is the smallest positive float, a denormal that would turn into 0 if precision were lost
  // on the way.
  EXPECT_EQ(app->FOV, 1e-45f);
  EXPECT_EQ(app->EscapeToQuit, 0);
  EXPECT_NE(app->Fullscreen, 0);
  EXPECT_EQ(app->ScreenMode, 255);
  EXPECT_EQ(app->RenderPasses, INT32_MIN);
}

// The bytes of the Boolean type stream, located from the sizes at the end.
std::vector<uint8_t> BooleanStream(const std::vector<uint8_t>& data) {
  // Finds the stream by walking backwards. The size table starts 60 bytes before the end, and the
  // streams lie before it in type order. With 1000 bytes, 40 bytes of later types and a Boolean
  // size of 4, end moves from 940 to 900 and the stream is bytes 896 to 899.
  int32_t sizes[kPropTypeCount];
  // memcpy avoids reading the integers through a pointer that may not be aligned.
  std::memcpy(sizes, data.data() + data.size() - 60, sizeof sizes);
  size_t end = data.size() - 60;
  // A negative size takes up no bytes, so it must not move the end forward.
  for (int type = kPropTypeCount - 1; type > int(PropType::Boolean); type--) end -= size_t(std::max(sizes[type], 0));
  const size_t begin = end - size_t(sizes[int(PropType::Boolean)]);
  return std::vector<uint8_t>(data.begin() + std::ptrdiff_t(begin), data.begin() + std::ptrdiff_t(end));
}

bool IsBoolean(const TKComponent&, const TKProperty& property) { return property.Type == PropType::Boolean; }

TEST(TextFormat, BooleansStoredAs255SurviveDumpAndBuild) {
  std::unique_ptr<TKComponent> app(CreateComponent(ClassId::TKApplication, nullptr));
  PropertyValue stored;
  stored.Byte = 255;
  // Transient properties are left out because the text form rejects them, so they could not make
  // the round trip.
  for (const TKProperty* property : app->Properties())
    if (property->Type == PropType::Boolean && !property->Transient) SetProperty(*app, *property, stored);
  const std::vector<uint8_t> data = WriteProject(*app, IsBoolean);
  // Without this check the comparison below could pass on a file that stores no Booleans.
  ASSERT_GE(BooleanStream(data).size(), 4u);
  EXPECT_EQ(Build(Dump(data)), data);
}

TEST(TextFormat, JsonTrueIsStoredAs255) {
  ProjectDocument document =
      ParseTextProject(R"({"class": "TKApplication", "Fullscreen": true, "EscapeToQuit": false})");
  EXPECT_EQ(static_cast<TKApplication*>(document.root)->Fullscreen, 255);
  // The explicit false takes a byte of its own instead of being dropped.
  EXPECT_EQ(BooleanStream(BuildBinaryProject(document)), (std::vector<uint8_t>{255, 0}));
}

// Reading keeps the stored byte; the text form only knows true and false, so
// a byte other than 0 and 255 comes back from build as 255.
TEST(TextFormat, AnyNonZeroStoredByteIsTrue) {
  struct Case {
    uint8_t stored;
    const char* text;
    uint8_t rebuilt;
  };
  for (Case c : {Case{0, "false", 0}, Case{1, "true", 255}, Case{7, "true", 255}, Case{255, "true", 255}}) {
    std::unique_ptr<TKComponent> app(CreateComponent(ClassId::TKApplication, nullptr));
    static_cast<TKApplication*>(app.get())->EscapeToQuit = c.stored;
    // The filter selects one property, so the Boolean stream is exactly one byte long and can be
    // compared as a whole.
    const std::vector<uint8_t> data = WriteProject(
        *app, [](const TKComponent&, const TKProperty& p) { return std::strcmp(p.Name, "EscapeToQuit") == 0; });
    ProjectDocument read = ReadBinaryProject(data.data(), int64_t(data.size()));
    // The reader must return 1 and 7 unchanged; it is the trip through text that turns them into
    // 255.
    EXPECT_EQ(static_cast<TKApplication*>(read.root)->EscapeToQuit, c.stored);
    const std::string text = Dump(data);
    EXPECT_NE(text.find(std::string("\"EscapeToQuit\": ") + c.text), std::string::npos) << text;
    EXPECT_EQ(BooleanStream(Build(text)), std::vector<uint8_t>{c.rebuilt}) << int(c.stored);
  }
}

// An empty string gives the same bytes as a property that was never set, so the two cannot be told
// apart after a build.
TEST(TextFormat, EmptyStringIsNotStored) {
  std::vector<uint8_t> withEmpty = Build(R"({"class": "TKApplication", "Caption": ""})");
  std::vector<uint8_t> without = Build(R"({"class": "TKApplication"})");
  EXPECT_EQ(withEmpty, without);
}

TEST(TextFormat, ErrorsNameTheJsonPath) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages are matched as substrings, so an entry may stop early, as "$.RenderPasses: value"
  // does. Paths use a name for each property and an index for each list element, so "$.Content[1]"
  // is the second child.
  const Case cases[] = {
      {R"({"class": "TNoSuchThing"})", "$.class: unknown class \"TNoSuchThing\""},
      {R"({"Caption": "x"})", "$: a component needs \"class\""},
      {R"({"class": "TKApplication", "Colour": [1, 1, 1, 1]})",
       "$.Colour: class TKApplication has no property \"Colour\""},
      {R"({"class": "TKApplication", "ClearColor": [1, 1, 1]})", "$.ClearColor: expected an array of 4 numbers"},
      {R"({"class": "TKApplication", "FOV": "wide"})", "$.FOV: expected a number"},
      {R"({"class": "TKApplication", "Fullscreen": 1})", "$.Fullscreen: expected true or false"},
      {R"({"class": "TKApplication", "ScreenMode": 256})", "$.ScreenMode: value 256 is outside 0..255"},
      {R"({"class": "TKApplication", "RenderPasses": 2147483648})", "$.RenderPasses: value"},
      {R"({"class": "TKApplication", "RenderPasses": 1.5})", "$.RenderPasses: expected a whole number"},
      {R"({"class": "TKApplication", "Time": 1})", "$.Time: property \"Time\" is transient"},
      {R"({"class": "TKApplication", "ObjId": 3})", "$.ObjId: class TKApplication has no property"},
      {R"({"class": "TKApplication", "Caption": "\u0100"})",
       "$.Caption: a string may only hold characters U+0000 to U+00FF"},
      {R"({"class": "TKApplication", "Content": [{"class": "TAppState"}, 5]})",
       "$.Content[1]: a component must be a JSON object"},
      {R"({"class": "TKApplication", "Content": [{"class": "TSetAppState", "State": "nowhere"}]})",
       "$.Content[0].State: no component is labelled \"nowhere\""},
      {R"({"class": "TKApplication", "name": "a", "Content": [{"class": "TAppState", "name": "a"}]})",
       "$.Content[0].name: label \"a\" is used twice"},
      {R"({"class": "TKApplication", "Camera": 7})", "$.Camera: expected a label string or null"},
      {R"({"class": "TKApplication", "name": "app", "Camera": "app"})", "$.Camera: cannot refer to a TKApplication"},
      {R"({"class": "TKApplication", "Content": [{"class": "TBitmapFromFile", "BitmapFile": "abc"}]})",
       "$.Content[0].BitmapFile: not valid base64"},
      {R"({"class": "TKApplication", "FOV": 1, "FOV": 2})", "$.FOV: property \"FOV\" is given twice"},
      {R"({"class": "TKApplication",)", "invalid JSON"},
      {R"({"class": "TKApplication", "Caption": "\u00a5 sign"})", "contains the byte 0xA5"},
  };
  for (const Case& c : cases) {
    std::string message = BuildError(c.text);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.text << "\n  gave: " << message;
  }
}

TEST(TextFormat, WriterRefusesTheMaskByteAndNamesTheString) {
  std::unique_ptr<TKComponent> app(CreateComponent(ClassId::TKApplication, nullptr));
  // The string is set on the component directly, which tests the writer without the text parser in
  // front of it.
  static_cast<TKApplication*>(app.get())->Caption = "bad\xa5";
  try {
    WriteProject(*app, [](const TKComponent&, const TKProperty&) { return true; });
    FAIL() << "expected an error";
  } catch (const ProjectWriteError& error) {
    // The message has to identify both the property and the text, so that the string can be found
    // in a large project.
    EXPECT_NE(std::string(error.what()).find("Caption"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("bad"), std::string::npos) << error.what();
  }
}

// Unlike a project dump, the state dump includes transient values such as Time. The camera was
// never named, so its label has to be generated and must match in the reference and in the
// component.
TEST(TextFormat, StateDumpWritesTransientValuesAndLabelsReferencedComponents) {
  std::unique_ptr<TKComponent> root(CreateComponent(ClassId::TKApplication, nullptr));
  auto* app = static_cast<TKApplication*>(root.get());
  app->Time = 2.5f;
  // The camera is created inside Content, which makes it part of the dumped tree; there it can
  // carry the label that the Camera property refers to.
  auto* camera = Create<TCamera>(app->Content);
  app->Camera = camera;
  std::string text = WriteStateText(*app);
  EXPECT_NE(text.find("\"Time\": 2.5"), std::string::npos);
  EXPECT_NE(text.find("\"Camera\": \"c1\""), std::string::npos);
  EXPECT_NE(text.find("\"name\": \"c1\""), std::string::npos);
}

}  // namespace
}  // namespace voxa
