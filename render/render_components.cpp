/*
 * Describes the rendering components to the property system and registers their classes. Each
 * DefineProperties first lets its base class add its entries, then pairs names with its own
 * fields, giving a default where one is stated. Execute and Update work on the same fields, so a
 * default here has to suit what that code treats as neutral, such as a scale of 1.
 * RegisterRenderClasses has to run before the default materials are created, as those are
 * instances of classes registered here.
 */
#include "render/render_components.h"

#include "scene/meshes.h"
#include "vm/variables.h"

namespace voxa {

// Materials, textures, shaders, lights --------------------------------------

void TMaterialTexture::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentRef("Texture", Texture);
  list.AddComponentRef("RenderTarget", RenderTarget);
  // One is the neutral factor; a scale of zero would collapse the coordinates to a single point.
  list.AddVector3("TextureScale", TextureScale, {1, 1, 1});
  list.AddFloat("TextureX", TextureX);
  list.AddFloat("TextureY", TextureY);
  list.AddFloat("TextureRotate", TextureRotate);
  list.AddByte("TextureWrapMode", TextureWrapMode);
  list.AddByte("TexCoordSource", TexCoordSource);
  // The middle of a texture whose coordinates run from 0 to 1.
  list.AddVector3("Origin", Origin, {0.5f, 0.5f, 0});
}

void TMaterial::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentList("Textures", Textures);
  list.AddFloat("WireframeWidth", WireframeWidth, 1);
  list.AddByte("Shading", Shading);
  list.AddColor("Color", Color, {1, 1, 1, 1});
  // Flags that start switched on have 255 as their default, not 1, here as for ZBuffer, Enabled,
  // ClearBeforeUse and FollowModel. Test such a flag for nonzero; a comparison with 1 would fail
  // on the default.
  list.AddBoolean("Light", Light, 255);
  list.AddColor("SpecularColor", SpecularColor);
  list.AddColor("EmissionColor", EmissionColor);
  list.AddFloat("Shininess", Shininess);
  list.AddByte("Blend", Blend);
  list.AddBoolean("ZBuffer", ZBuffer, 255);
  list.AddBoolean("DrawBackFace", DrawBackFace);
  list.AddComponentRef("Font", Font);
  list.AddComponentRef("Shader", Shader);
}

void TShader::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddString("VertexShaderSource", VertexShaderSource);
  list.AddString("GeometryShaderSource", GeometryShaderSource);
  list.AddString("FragmentShaderSource", FragmentShaderSource);
  list.AddComponentList("UniformVariables", UniformVariables);
  list.AddBoolean("UpdateVarsOnEachUse", UpdateVarsOnEachUse);
  list.AddExpression("BeforeLinkExpression", BeforeLinkExpression);
  // An OpenGL program handle has meaning only within the context, or group of sharing contexts,
  // that created it, so this is run-time state and not a setting.
  list.AddInteger("ProgramHandle", ProgramHandle).MarkTransient();
}

// A value can be given as a number, an expression, an array or a variable reference. All of them
// are listed side by side; nothing in this method ranks them or demands that only one is filled.
void TShaderVariable::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddString("VariableName", VariableName);
  list.AddFloat("Value", Value);
  list.AddExpression("ValueExpression", ValueExpression);
  list.AddComponentRef("ValueArrayRef", ValueArrayRef);
  list.AddByte("ArrayKind", ArrayKind);
  list.AddComponentRef("VariableRef", VariableRef);
}

// PositionW is left out of the list: ApplyLight writes it, so it is a result and not a setting.
void TLight::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddVector3("Position", Position);
  list.AddColor("Color", Color);
  list.AddBoolean("Enabled", Enabled, 255);
  list.AddByte("Kind", Kind);
  // Points along negative z, which is also OpenGL's own default for a spot light.
  list.AddVector3("SpotDirection", SpotDirection, {0, 0, -1});
  list.AddFloat("SpotExponent", SpotExponent);
  // OpenGL measures the cutoff from the axis to the edge of the cone, so 45 degrees opens a cone
  // 90 degrees wide.
  list.AddFloat("SpotCutoff", SpotCutoff, 45);
}

// Render commands -------------------------------------------------------------

void TUseMaterial::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddComponentRef("Material", Material);
}

void TRenderMesh::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  // Execute checks the class with a cast before drawing, so a reference to some other kind of
  // component has no effect.
  list.AddComponentRef("Mesh", Mesh);
}

void TRenderTransform::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  // At (1, 1, 1) ApplyTransform leaves out the Scale call altogether. A default of zero would
  // flatten everything drawn after this command.
  list.AddVector3("Scale", Scale, {1, 1, 1});
  list.AddVector3("Position", Position);
  list.AddVector3("Rotation", Rotation);
}

void TRenderTransformGroup::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddVector3("Scale", Scale, {1, 1, 1});
  list.AddVector3("Position", Position);
  list.AddVector3("Rotation", Rotation);
  // Execute runs these between pushing and popping the matrix, and Update passes the update phase
  // on to them, so nested groups combine their transforms.
  list.AddComponentList("Children", Children);
}

void TRenderSetColor::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddColor("Color", Color);
}

void TRenderNet::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  // Neither count is limited here. Execute clamps both to 0..1024 when it builds the net, so -5
  // acts as 0 and 5000 as 1024, while the property keeps the number it was given.
  list.AddInteger("XCount", XCount);
  list.AddInteger("YCount", YCount);
  list.AddExpression("RenderVertexExpression", RenderVertexExpression);
  list.AddBoolean("VertexColors", VertexColors);
  // These three are the exchange area between Execute and RenderVertexExpression. Execute loads
  // Vertex and the x and y of TexCoord for each vertex, so values set from outside do not last;
  // that is why they are marked transient.
  list.AddVector3("Vertex", Vertex).MarkTransient();
  list.AddVector3("TexCoord", TexCoord).MarkTransient();
  list.AddColor("Color", Color).MarkTransient();
}

void TRenderTarget::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddByte("WidthCode", WidthCode, 4);
  list.AddByte("HeightCode", HeightCode, 4);
  list.AddInteger("CustomWidth", CustomWidth);
  list.AddInteger("CustomHeight", CustomHeight);
  list.AddBoolean("ClearBeforeUse", ClearBeforeUse, 255);
  list.AddBoolean("AutoPowerOfTwo", AutoPowerOfTwo);
  list.AddColor("ClearColor", ClearColor);
  list.AddByte("Filter", Filter);
  list.AddByte("TextureFormat", TextureFormat);
}

void TSetRenderTarget::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddComponentRef("RenderTarget", RenderTarget);
}

// Sprites, tiles, fonts, text ------------------------------------------------

void TSpriteSheet::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentRef("Bitmap", Bitmap);
  list.AddBinary("SpriteData", SpriteData);
}

void TRenderSprite::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddComponentRef("SpriteSheet", SpriteSheet);
  // A plain integer, with no range tied to the sheet that is referenced above.
  list.AddInteger("SpriteIndex", SpriteIndex);
  list.AddBoolean("MirrorHorizontal", MirrorHorizontal);
  list.AddBoolean("MirrorVertical", MirrorVertical);
}

void TTileSet::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentRef("Bitmap", Bitmap);
  list.AddInteger("TileWidth", TileWidth);
  list.AddInteger("TileHeight", TileHeight);
  list.AddInteger("TileBorder", TileBorder);
}

void TRenderTile::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddComponentRef("TileSet", TileSet);
  list.AddInteger("TileIndex", TileIndex);
  list.AddInteger("OriginX", OriginX);
  list.AddInteger("OriginY", OriginY);
  list.AddBoolean("MirrorHorizontal", MirrorHorizontal);
  list.AddBoolean("MirrorVertical", MirrorVertical);
}

void TFont::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentRef("Bitmap", Bitmap);
  list.AddInteger("FirstChar", FirstChar);
  list.AddInteger("CharPixelWidth", CharPixelWidth);
  list.AddInteger("CharPixelHeight", CharPixelHeight);
  list.AddInteger("BorderPixels", BorderPixels);
}

// The text can come from a string, a number expression, an array or a text expression. They are
// independent entries, and their order in this list says nothing about which one wins.
void TRenderText::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddString("Text", Text).MarkManagedRoot();
  list.AddExpression("TextFloatExpression", TextFloatExpression);
  list.AddComponentRef("TextArrayRef", TextArrayRef);
  list.AddFloat("X", X);
  list.AddFloat("Y", Y);
  // Scale, FloatMultiply and StretchY are factors, so they start at 1, the value that changes
  // nothing.
  list.AddFloat("Scale", Scale, 1);
  list.AddByte("Align", Align);
  list.AddExpression("RenderCharExpression", RenderCharExpression);
  list.AddFloat("FloatMultiply", FloatMultiply, 1);
  list.AddBoolean("UseModelSpace", UseModelSpace);
  list.AddFloat("StretchY", StretchY, 1);
  list.AddExpression("TextExpression", TextExpression);
  // The Char values are marked transient, like the fields that TRenderNet and TRenderParticles
  // share with their expressions: they are working state, not settings.
  list.AddFloat("CharX", CharX).MarkTransient();
  list.AddFloat("CharY", CharY).MarkTransient();
  list.AddInteger("CharI", CharI).MarkTransient();
  list.AddFloat("CharRotate", CharRotate).MarkTransient();
  list.AddFloat("CharScale", CharScale).MarkTransient();
}

// Particles and beams ---------------------------------------------------------

void TRenderParticles::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddFloat("ParticlesPerSecond", ParticlesPerSecond);
  list.AddFloat("Direction", Direction);
  list.AddFloat("Spread", Spread);
  list.AddFloat("ParticleWidth", ParticleWidth);
  list.AddFloat("ParticleHeight", ParticleHeight);
  list.AddFloat("Speed", Speed);
  // A fraction of Speed, not a speed of its own. At 0 EmitOne uses Speed exactly and draws no
  // random number for it.
  list.AddScalar("SpeedRange", SpeedRange);
  list.AddFloat("Radius", Radius);
  list.AddFloat("ParticleLifetime", ParticleLifetime);
  list.AddFloat("AnimateAlpha", AnimateAlpha);
  list.AddFloat("AnimateSize", AnimateSize);
  list.AddFloat("Damping", Damping);
  // Counted from BeginTime: with BeginTime 1 and Duration 3, particles are emitted while the
  // elapsed time lies between 1 and 4 seconds. The default case of 0 has no end.
  list.AddFloat("Duration", Duration);
  list.AddFloat("BeginTime", BeginTime);
  list.AddExpression("OnEmitExpression", OnEmitExpression);
  list.AddVector3("Gravity", Gravity);
  // When on, stored positions are relative to the model and move with it; when off, emitted
  // particles stay behind as it moves. Switching it while particles are alive shifts them, because
  // their positions are not converted.
  list.AddBoolean("FollowModel", FollowModel, 255);
  // EmitOne sets both of these afresh for each particle before OnEmitExpression runs, so only that
  // expression can usefully change them.
  list.AddColor("EmitColor", EmitColor).MarkTransient();
  list.AddFloat("EmitDirection", EmitDirection).MarkTransient();
}

void TRenderBeams::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddInteger("BeamCount", BeamCount);
  list.AddFloat("Length", Length);
  // Width is the angle a beam spans in radians, while Length is a distance.
  list.AddFloat("Width", Width);
  // In radians per second. Update varies it by a range of half its value for each beam and
  // reverses about half of them, so the sign given here does not fix the direction of turning.
  list.AddFloat("Speed", Speed, 2);
}

// A new component class needs a line here as well as its DefineProperties. TParticle and TBeam are
// not in the list, since the emitter and the beam command create them directly with new.
void RegisterRenderClasses() {
  RegisterClass<TKBitmap>();
  RegisterClass<TBitmapRect>();
  RegisterClass<TBitmapZoomRotate>();
  RegisterClass<TBitmapExpression>();
  RegisterClass<TBitmapFromFile>();
  RegisterClass<TBitmapBlur>();
  RegisterClass<TBitmapLoad>();
  RegisterClass<TBitmapCombine>();
  RegisterClass<TBitmapCells>();
  RegisterClass<TBitmapDistort>();
  RegisterClass<TBitmapPixels>();
  RegisterClass<TBitmapConvolution>();
  RegisterClass<TBitmapNoise>();
  RegisterClass<TMaterial>();
  RegisterClass<TMaterialTexture>();
  RegisterClass<TFont>();
  RegisterClass<TUseMaterial>();
  RegisterClass<TRenderMesh>();
  RegisterClass<TRenderTransform>();
  RegisterClass<TRenderSprite>();
  RegisterClass<TRenderBeams>();
  RegisterClass<TRenderTransformGroup>();
  RegisterClass<TRenderText>();
  RegisterClass<TRenderSetColor>();
  RegisterClass<TRenderNet>();
  RegisterClass<TRenderParticles>();
  RegisterClass<TShader>();
  RegisterClass<TShaderVariable>();
  RegisterClass<TRenderTarget>();
  RegisterClass<TSetRenderTarget>();
  RegisterClass<TLight>();
  RegisterClass<TSpriteSheet>();
  RegisterClass<TTileSet>();
  RegisterClass<TRenderTile>();
}

}  // namespace voxa
