// The class table: every class a project may contain, by the one-byte id that
// project data stores, with one line on what it is. It is the single source of
// the ids; the registry, typed creation, the reader's checks and the decoder's
// instruction classes read them from here by name.
#pragma once

#include <cstdint>

namespace voxa {

// clang-format off
#define VOXA_CLASS_TABLE(X) \
  X(0, TLogicalGroup, "a group that keeps components together; updating it updates its children") \
  X(1, TKBitmap, "an image, built by its producers and used as a texture") \
  X(2, TBitmapRect, "bitmap producer: draws a filled rectangle") \
  X(3, TBitmapZoomRotate, "bitmap producer: zooms, rotates and scales a bitmap") \
  X(4, TBitmapExpression, "bitmap producer: sets every pixel by code") \
  X(5, TBitmapFromFile, "bitmap producer: an embedded image, raw or JPEG") \
  X(6, TBitmapBlur, "bitmap producer: blurs a bitmap") \
  X(7, TBitmapLoad, "bitmap producer: pushes a copy of another bitmap") \
  X(8, TBitmapCombine, "bitmap producer: combines the two topmost bitmaps") \
  X(9, TBitmapCells, "bitmap producer: cell (Voronoi) patterns") \
  X(10, TBitmapDistort, "bitmap producer: distorts a bitmap by another") \
  X(11, TBitmapPixels, "bitmap producer: random pixels") \
  X(12, TBitmapConvolution, "bitmap producer: convolves a bitmap with a kernel from an array") \
  X(13, TBitmapNoise, "bitmap producer: noise") \
  X(14, TMesh, "a mesh, built by its producers") \
  X(15, TModel, "a game object: position, motion, collision, render and event lists") \
  X(16, TMaterial, "how surfaces are drawn: colour, lighting, blending, textures, shader") \
  X(17, TMaterialTexture, "one texture unit of a material") \
  X(18, TSpawnModel, "command: puts a model into the world") \
  X(19, TRemoveModel, "command: removes a model from the world") \
  X(20, TMeshBox, "mesh producer: a box or flat grid") \
  X(21, TMeshSphere, "mesh producer: a sphere") \
  X(22, TMeshNoise, "mesh producer: displaces a mesh by noise") \
  X(23, TMeshExpression, "mesh producer: moves every vertex by code") \
  X(24, TMeshCombine, "mesh producer: joins the two topmost meshes") \
  X(25, TMeshLoad, "mesh producer: pushes a copy of another mesh") \
  X(26, TMeshTransform, "mesh producer: moves, rotates and scales a mesh") \
  X(27, TMeshLoop, "mesh producer: repeats producers with a growing transform") \
  X(28, TRemoveAllModels, "command: removes all models, or all instances of one") \
  X(29, TMeshImplicit, "mesh producer: the surface of an implicit function") \
  X(30, TImplicitPrimitive, "implicit function: a sphere, torus, box or the like") \
  X(31, TImplicitExpression, "implicit function given by code") \
  X(32, TImplicitCombine, "implicit function combining others") \
  X(33, TImplicitWarp, "implicit function warping another") \
  X(34, TMeshImport, "mesh producer: embedded mesh data") \
  X(35, TFont, "a bitmap font for text") \
  X(36, TModelState, "a state of a model, with its own lists") \
  X(37, TSetModelState, "command: switches the current model's state") \
  X(38, TAnimatorGroup, "animator running other animators together") \
  X(39, TAnimatorSimple, "animator moving a float property from one value to another") \
  X(40, TMouseModelController, "moves the current model with the mouse") \
  X(41, TStartAnimator, "command: starts an animator") \
  X(42, TUseMaterial, "render command: makes a material current") \
  X(43, TRenderMesh, "render command: draws a mesh") \
  X(44, TRenderTransform, "render command: transforms what follows") \
  X(45, TRenderSprite, "render command: draws a sprite of a sprite sheet") \
  X(46, TRenderBeams, "render command: rotating beams") \
  X(47, TRenderTransformGroup, "render command: draws its children with a transform") \
  X(48, TRenderText, "render command: draws text") \
  X(49, TRenderSetColor, "render command: sets the drawing colour") \
  X(50, TRenderNet, "render command: a grid whose vertices code places") \
  X(51, TRenderParticles, "render command: a particle emitter") \
  X(52, TShader, "a shader program") \
  X(53, TShaderVariable, "a uniform variable of a shader") \
  X(54, TRenderTarget, "an off-screen image to draw into") \
  X(55, TSetRenderTarget, "render command: draws into a render target or the screen") \
  X(56, TLight, "a light") \
  X(57, TRepeat, "command: repeats commands a number of times or while a condition holds") \
  X(58, TCondition, "command: runs one of two command lists by a condition") \
  X(59, TKeyPress, "command: runs commands while a key is down") \
  X(60, TRefreshContent, "command: rebuilds content now") \
  X(61, TKTimer, "command: runs commands at intervals") \
  X(62, TWebOpen, "command: downloads a URL or opens it in the browser") \
  X(63, TKApplication, "the root of a project: window, frame loop, settings and lists") \
  X(64, TAppState, "a state of the application, with its own lists") \
  X(65, TSetAppState, "command: switches the application's state") \
  X(66, TCallComponent, "command: executes another command") \
  X(67, TCamera, "a camera replacing the built-in one") \
  X(68, TKExpression, "command: runs a code list") \
  X(69, TExpConstantFloat, "instruction: pushes a float") \
  X(70, TExpConstantInt, "instruction: pushes an integer") \
  X(71, TExpOpBinaryFloat, "instruction: arithmetic on two floats") \
  X(72, TExpOpBinaryInt, "instruction: arithmetic on two integers") \
  X(73, TExpJump, "instruction: jumps, always or by a comparison") \
  X(74, TDefineVariable, "a script variable") \
  X(75, TExpFuncCall, "instruction: calls a built-in function") \
  X(76, TExpExternalFuncCall, "instruction: calls a function of a dynamic library") \
  X(77, TExpArrayGetElement, "instruction: the address of an array element") \
  X(78, TExpStackFrame, "instruction: makes room for a function's locals") \
  X(79, TExpAccessLocal, "instruction: reads or writes a local") \
  X(80, TExpReturn, "instruction: returns from a function") \
  X(81, TExpMisc, "instruction: stack and memory operations") \
  X(82, TExpUserFuncCall, "instruction: calls a library function") \
  X(83, TExpConvert, "instruction: converts a value") \
  X(84, TExpAssign4, "instruction: stores 4 bytes at an address") \
  X(85, TExpAssign1, "instruction: stores a byte at an address") \
  X(86, TExpAssignPointer, "instruction: stores a reference at an address") \
  X(87, TExpStringConstant, "instruction: pushes a string") \
  X(88, TExpStringConCat, "instruction: joins two strings") \
  X(89, TExpPointerFuncCall, "instruction: calls a built-in function on references") \
  X(90, TExpLoadComponent, "instruction: pushes a component") \
  X(91, TExpLoadPropOffset, "instruction: the address of a property") \
  X(92, TExpLoadModelDefined, "instruction: a component of a model's Definitions") \
  X(93, TExpAddToPointer, "instruction: adds to an address") \
  X(94, TExpInvokeComponent, "instruction: creates and executes a component") \
  X(95, TExpInitLocalArray, "instruction: a local array") \
  X(96, TExpMat4FuncCall, "instruction: calls a matrix function") \
  X(97, TExpGetRawMemElement, "instruction: reads an element of raw memory") \
  X(98, TExpArrayUtil, "instruction: copies between arrays and memory") \
  X(99, TExpSwitchTable, "instruction: jumps by a table of case values") \
  X(100, TDefineConstant, "a script constant") \
  X(101, TDefineArray, "a script array") \
  X(102, TKLibrary, "script functions shared by code lists") \
  X(103, TKExternalLibrary, "a dynamic library whose functions scripts call") \
  X(104, TDefineCollision, "collisions between two model categories") \
  X(105, TSound, "an instrument of the synthesizer") \
  X(106, TPlaySound, "command: plays a note of a sound") \
  X(107, TAudioMixer, "settings of the synthesizer's channels") \
  X(108, TMusic, "a song") \
  X(109, TMusicControl, "command: starts or stops a song") \
  X(110, TSample, "a sound sample, built by its producers") \
  X(111, TSampleExpression, "sample producer: every sample frame by code") \
  X(112, TSampleImport, "sample producer: embedded sound data") \
  X(113, TSteeringController, "steers the current model by its behaviours") \
  X(114, TSteeringBehaviour, "one steering behaviour") \
  X(115, TKFile, "a file to read or write") \
  X(116, TFileAction, "command: reads or writes a file") \
  X(117, TFileMoveData, "moves one value between a file and a variable") \
  X(118, TKThreadComponent, "code that runs on a thread of its own") \
  X(119, TSpriteSheet, "sprites cut from a bitmap") \
  X(120, TTileSet, "tiles cut from a bitmap") \
  X(121, TRenderTile, "render command: draws a tile")
// clang-format on

enum class ClassId : uint8_t {
// Each row X(id, name, description) becomes one enumerator and its description is dropped, so
// X(63, TKApplication, ...) yields TKApplication = 63. The names are scoped to ClassId and so
// don't collide with the C++ classes of the same name: TLogicalGroup::kClassId is
// ClassId::TLogicalGroup, which is 0. The value comes from the id column and not from the row's
// position, so moving a row changes nothing here, while editing its number gives stored project
// data another meaning.
#define VOXA_CLASS_ID_ENTRY(id, name, description) name = id,
  // The underlying type is one byte, so ids run from 0 to 255 and a row with 256 would not
  // compile. Rows up to 121 are taken, which leaves 134 values for new classes. A repeated name is
  // a compile error, but a repeated id is not: the enum accepts two enumerators with the same
  // value, so a new row needs a number that no other row has. The comma after the last entry is
  // allowed in an enum.
  VOXA_CLASS_TABLE(VOXA_CLASS_ID_ENTRY)
#undef VOXA_CLASS_ID_ENTRY
};

// One more than the highest id: the table runs from 0 to 121 without gaps, so an id is in range
// when 0 <= id < 122, and an array of this length can be indexed by id directly. The number is
// written by hand and does not follow the table. Adding a row 122 means raising it to 123 in the
// same change, or the new class falls outside every range check made with it. A gap in the ids
// would break the match between this count and the number of rows.
constexpr int kClassCount = 122;

// The class's name as the table gives it; null for an id outside the table.
const char* ClassNameOf(int classId);
// What the class is, in one line; null for an id outside the table.
const char* ClassDescriptionOf(int classId);

}  // namespace voxa
