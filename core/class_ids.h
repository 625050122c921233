// The class table: every class a project may contain, by the one-byte id that
// project data stores. It is the single source of the ids; the registry, typed
// creation, the reader's checks and the decoder's instruction classes read them
// from here by name.
#pragma once

#include <cstdint>

namespace voxa {

// clang-format off
#define VOXA_CLASS_TABLE(X) \
  X(0, TLogicalGroup) \
  X(1, TKBitmap) \
  X(2, TBitmapRect) \
  X(3, TBitmapZoomRotate) \
  X(4, TBitmapExpression) \
  X(5, TBitmapFromFile) \
  X(6, TBitmapBlur) \
  X(7, TBitmapLoad) \
  X(8, TBitmapCombine) \
  X(9, TBitmapCells) \
  X(10, TBitmapDistort) \
  X(11, TBitmapPixels) \
  X(12, TBitmapConvolution) \
  X(13, TBitmapNoise) \
  X(14, TMesh) \
  X(15, TModel) \
  X(16, TMaterial) \
  X(17, TMaterialTexture) \
  X(18, TSpawnModel) \
  X(19, TRemoveModel) \
  X(20, TMeshBox) \
  X(21, TMeshSphere) \
  X(22, TMeshNoise) \
  X(23, TMeshExpression) \
  X(24, TMeshCombine) \
  X(25, TMeshLoad) \
  X(26, TMeshTransform) \
  X(27, TMeshLoop) \
  X(28, TRemoveAllModels) \
  X(29, TMeshImplicit) \
  X(30, TImplicitPrimitive) \
  X(31, TImplicitExpression) \
  X(32, TImplicitCombine) \
  X(33, TImplicitWarp) \
  X(34, TMeshImport) \
  X(35, TFont) \
  X(36, TModelState) \
  X(37, TSetModelState) \
  X(38, TAnimatorGroup) \
  X(39, TAnimatorSimple) \
  X(40, TMouseModelController) \
  X(41, TStartAnimator) \
  X(42, TUseMaterial) \
  X(43, TRenderMesh) \
  X(44, TRenderTransform) \
  X(45, TRenderSprite) \
  X(46, TRenderBeams) \
  X(47, TRenderTransformGroup) \
  X(48, TRenderText) \
  X(49, TRenderSetColor) \
  X(50, TRenderNet) \
  X(51, TRenderParticles) \
  X(52, TShader) \
  X(53, TShaderVariable) \
  X(54, TRenderTarget) \
  X(55, TSetRenderTarget) \
  X(56, TLight) \
  X(57, TRepeat) \
  X(58, TCondition) \
  X(59, TKeyPress) \
  X(60, TRefreshContent) \
  X(61, TKTimer) \
  X(62, TWebOpen) \
  X(63, TKApplication) \
  X(64, TAppState) \
  X(65, TSetAppState) \
  X(66, TCallComponent) \
  X(67, TCamera) \
  X(68, TKExpression) \
  X(69, TExpConstantFloat) \
  X(70, TExpConstantInt) \
  X(71, TExpOpBinaryFloat) \
  X(72, TExpOpBinaryInt) \
  X(73, TExpJump) \
  X(74, TDefineVariable) \
  X(75, TExpFuncCall) \
  X(76, TExpExternalFuncCall) \
  X(77, TExpArrayGetElement) \
  X(78, TExpStackFrame) \
  X(79, TExpAccessLocal) \
  X(80, TExpReturn) \
  X(81, TExpMisc) \
  X(82, TExpUserFuncCall) \
  X(83, TExpConvert) \
  X(84, TExpAssign4) \
  X(85, TExpAssign1) \
  X(86, TExpAssignPointer) \
  X(87, TExpStringConstant) \
  X(88, TExpStringConCat) \
  X(89, TExpPointerFuncCall) \
  X(90, TExpLoadComponent) \
  X(91, TExpLoadPropOffset) \
  X(92, TExpLoadModelDefined) \
  X(93, TExpAddToPointer) \
  X(94, TExpInvokeComponent) \
  X(95, TExpInitLocalArray) \
  X(96, TExpMat4FuncCall) \
  X(97, TExpGetRawMemElement) \
  X(98, TExpArrayUtil) \
  X(99, TExpSwitchTable) \
  X(100, TDefineConstant) \
  X(101, TDefineArray) \
  X(102, TKLibrary) \
  X(103, TKExternalLibrary) \
  X(104, TDefineCollision) \
  X(105, TSound) \
  X(106, TPlaySound) \
  X(107, TAudioMixer) \
  X(108, TMusic) \
  X(109, TMusicControl) \
  X(110, TSample) \
  X(111, TSampleExpression) \
  X(112, TSampleImport) \
  X(113, TSteeringController) \
  X(114, TSteeringBehaviour) \
  X(115, TKFile) \
  X(116, TFileAction) \
  X(117, TFileMoveData) \
  X(118, TKThreadComponent) \
  X(119, TSpriteSheet) \
  X(120, TTileSet) \
  X(121, TRenderTile)
// clang-format on

enum class ClassId : uint8_t {
// Turns each table row into one enumerator: X(14, TMesh) becomes "TMesh = 14,". The number comes
// from the row and not from its place in the list, so moving a row leaves its id alone, while
// changing a number changes what stored project data means. Two rows with the same number would
// still compile here, as C++ lets enumerators share a value, so a new row needs a number no other
// row has.
#define VOXA_CLASS_ID_ENTRY(id, name) name = id,
  // The enumerators carry the same names as the component classes. The enum is scoped, so
  // ClassId::TMesh and a class TMesh can stand side by side in this namespace, and a conversion to
  // or from a number has to be written out. With uint8_t underneath, an id can be at most 255.
  // Only the entry macro is undefined afterwards; the table stays defined, so other code can
  // expand the same rows with a macro of its own.
  VOXA_CLASS_TABLE(VOXA_CLASS_ID_ENTRY)
#undef VOXA_CLASS_ID_ENTRY
};

// The ids run from 0 to 121 without a gap, so this is both the number of rows and one past the
// highest id. It is written by hand and does not follow the table: a row added as 122 needs 123
// here. The block pool's source has a constant of the same name that counts its cell sizes and has
// nothing to do with this one.
constexpr int kClassCount = 122;

// The class's name as the table gives it; null for an id outside the table.
const char* ClassNameOf(int classId);

}  // namespace voxa
