/*
 * Publishes the fields of the rendering components as named, described properties and registers
 * the classes. Each DefineProperties first lets its base class add its own properties, then binds
 * names to fields, with a default where one is passed, so a field left out here is not a property
 * of that class. Byte fields that hold a code also get the names of its values. Fields that are
 * filled in while a command runs, such as the current vertex or character, are marked transient to
 * set them apart from settings. RegisterRenderClasses has to run before the default materials are
 * created.
 */
#include "render/render_components.h"

#include "scene/meshes.h"
#include "vm/variables.h"

namespace voxa {

// Materials, textures, shaders, lights --------------------------------------

void TMaterialTexture::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentRef("Texture", Texture).Describe("bitmap used on this texture unit");
  list.AddComponentRef("RenderTarget", RenderTarget)
      .Describe("render target whose colour texture is used when Texture is null");
  // The default is 1 on each axis, which leaves the texture at its own size. The z component only
  // exists because the field is a Vector3.
  list.AddVector3("TextureScale", TextureScale, {1, 1, 1}).Describe("texture scale; x and y are used");
  list.AddFloat("TextureX", TextureX).Describe("texture offset in u");
  list.AddFloat("TextureY", TextureY).Describe("texture offset in v");
  // In turns, not degrees or radians: 0.25 is a quarter turn, or 90 degrees.
  list.AddFloat("TextureRotate", TextureRotate).Describe("texture rotation in turns about Origin");
  // The empty TextureWrapModeCode value only selects the CodeNames overload for that enum; the
  // field itself is a byte. The other coded properties work the same way.
  list.AddByte("TextureWrapMode", TextureWrapMode)
      .WithCodes(CodeNames(TextureWrapModeCode{}))
      .Describe("what the texture does beyond its edges");
  list.AddByte("TexCoordSource", TexCoordSource)
      .WithCodes(CodeNames(TexCoordSourceCode{}))
      .Describe("where texture coordinates come from");
  // In texture coordinates, where 0..1 spans the image, so the default is its middle and rotation
  // does not shift the picture.
  list.AddVector3("Origin", Origin, {0.5f, 0.5f, 0}).Describe("centre of texture rotation and scale; x and y are used");
}

void TMaterial::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  // The position in the list decides the unit, so inserting or removing an entry moves all later
  // textures to other units.
  list.AddComponentList("Textures", Textures).Describe("TMaterialTexture components; entry i is texture unit i");
  list.AddFloat("WireframeWidth", WireframeWidth, 1).Describe("line width");
  list.AddByte("Shading", Shading).WithCodes(CodeNames(ShadingCode{})).Describe("how polygons are filled");
  list.AddColor("Color", Color, {1, 1, 1, 1}).Describe("colour set with the material");
  // On is stored as 255 in a byte. Code should test for not 0, as the drawing code here does,
  // rather than compare with 1.
  list.AddBoolean("Light", Light, 255).Describe("lighting on");
  list.AddColor("SpecularColor", SpecularColor).Describe("specular colour");
  list.AddColor("EmissionColor", EmissionColor).Describe("emission colour");
  list.AddFloat("Shininess", Shininess).Describe("specular shininess");
  list.AddByte("Blend", Blend).WithCodes(CodeNames(BlendCode{})).Describe("how drawn pixels mix with the screen");
  // One switch covers both testing and writing, so this property cannot turn off depth writes
  // alone.
  list.AddBoolean("ZBuffer", ZBuffer, 255).Describe("depth test and depth writes");
  // The sense is the opposite of the driver's SetCulling, which takes true to cull back faces.
  list.AddBoolean("DrawBackFace", DrawBackFace).Describe("draw back faces too (no culling)");
  list.AddComponentRef("Font", Font).Describe("TFont for text drawn while this material is current");
  list.AddComponentRef("Shader", Shader).Describe("TShader used with this material");
}

void TShader::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddString("VertexShaderSource", VertexShaderSource).Describe("vertex shader source text");
  list.AddString("GeometryShaderSource", GeometryShaderSource).Describe("geometry shader source text");
  list.AddString("FragmentShaderSource", FragmentShaderSource).Describe("fragment shader source text");
  list.AddComponentList("UniformVariables", UniformVariables).Describe("TShaderVariable components");
  // Matters when one shader is used several times in a frame with different values, for example
  // for two models: refreshed once per frame, both would be drawn with the same values.
  list.AddBoolean("UpdateVarsOnEachUse", UpdateVarsOnEachUse)
      .Describe("refresh variable values on every use instead of once per frame");
  // In OpenGL some program settings, such as bound attribute locations, only take effect at the
  // next link, so code that makes them has to run at this point.
  list.AddExpression("BeforeLinkExpression", BeforeLinkExpression)
      .Describe("code run after the shaders are attached and before linking");
  // Written by the driver when it compiles the shader and set to 0 when it is deleted. It means
  // nothing in another context, so it is no setting to keep.
  list.AddInteger("ProgramHandle", ProgramHandle).MarkTransient().Describe("the GL program name, readable by scripts");
}

void TShaderVariable::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddString("VariableName", VariableName).Describe("name of the uniform in the program");
  // A fixed number, used only without code in ValueExpression; the two references further down are
  // further sources for the same uniform.
  list.AddFloat("Value", Value).Describe("value used when ValueExpression is empty");
  list.AddExpression("ValueExpression", ValueExpression).Describe("code returning the value");
  list.AddComponentRef("ValueArrayRef", ValueArrayRef).Describe("array whose contents are sent");
  // Only has a meaning together with ValueArrayRef.
  list.AddByte("ArrayKind", ArrayKind).WithCodes(CodeNames(ArrayKindCode{})).Describe("how ValueArrayRef is sent");
  list.AddComponentRef("VariableRef", VariableRef).Describe("variable whose value is sent");
}

void TLight::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  // Kind decides how this is read, so changing Kind alone turns a place into a direction or back.
  // PositionW is not listed, because ApplyLight writes it.
  list.AddVector3("Position", Position).Describe("light position, or direction for a directional light");
  list.AddColor("Color", Color).Describe("diffuse and specular colour");
  list.AddBoolean("Enabled", Enabled, 255).Describe("light on");
  list.AddByte("Kind", Kind).WithCodes(CodeNames(LightKindCode{})).Describe("directional, point or spot light");
  // The default points along -z, which is also OpenGL's initial spot direction.
  list.AddVector3("SpotDirection", SpotDirection, {0, 0, -1}).Describe("direction of a spot light");
  list.AddFloat("SpotExponent", SpotExponent).Describe("concentration of a spot light");
  // OpenGL measures the cut-off from the axis to the edge of the cone, so 45 gives a cone 90
  // degrees across.
  list.AddFloat("SpotCutoff", SpotCutoff, 45).Describe("spot cut-off angle in degrees");
}

// Render commands -------------------------------------------------------------

void TUseMaterial::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddComponentRef("Material", Material).Describe("the TMaterial to make current");
}

void TRenderMesh::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  // Without a mesh the command draws nothing.
  list.AddComponentRef("Mesh", Mesh).Describe("the TMesh to draw");
}

void TRenderTransform::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  // The order of the properties is not the order of use: Execute translates, then rotates, then
  // scales. With the default of 1 on each axis the scale call is left out.
  list.AddVector3("Scale", Scale, {1, 1, 1}).Describe("scale applied to what follows");
  list.AddVector3("Position", Position).Describe("translation applied to what follows");
  list.AddVector3("Rotation", Rotation).Describe("rotation in turns about x, y, z applied to what follows");
}

void TRenderTransformGroup::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddVector3("Scale", Scale, {1, 1, 1}).Describe("scale of the group");
  list.AddVector3("Position", Position).Describe("translation of the group");
  list.AddVector3("Rotation", Rotation).Describe("rotation of the group in turns about x, y, z");
  // Execute runs the children between PushMatrix and PopMatrix, so groups can be nested and their
  // transforms add up. Update passes the update phase on to the children as well.
  list.AddComponentList("Children", Children)
      .Describe("render commands drawn with the transform, which is undone after them");
}

void TRenderSetColor::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddColor("Color", Color).Describe("the current drawing colour");
}

void TRenderNet::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  // Limited to 0..1024 when the net is built, as is YCount. The property keeps the value it was
  // given: 5000 stays 5000 but draws as 1024.
  list.AddInteger("XCount", XCount).Describe("grid subdivisions along x");
  list.AddInteger("YCount", YCount).Describe("grid subdivisions along y");
  list.AddExpression("RenderVertexExpression", RenderVertexExpression).Describe("code run once per vertex");
  // When off, the mesh gets no colours and whatever the code puts in Color is ignored.
  list.AddBoolean("VertexColors", VertexColors).Describe("the code also sets a colour per vertex");
  // Loaded from the plain grid before the code runs and stored back after it, so code that leaves
  // it alone gives a flat net.
  list.AddVector3("Vertex", Vertex).MarkTransient().Describe("position of the vertex being computed");
  // Only x and y are loaded and stored; z does not reach the mesh.
  list.AddVector3("TexCoord", TexCoord).MarkTransient().Describe("texture coordinate of that vertex in x and y");
  list.AddColor("Color", Color).MarkTransient().Describe("colour of that vertex, read when VertexColors");
}

void TRenderTarget::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  // The default 4 gives 128 * 2^1 = 256 pixels and 3 gives 128. With a viewport 1280 wide, code 1
  // gives 640 and code 2 gives 320, so these sizes depend on the viewport.
  list.AddByte("WidthCode", WidthCode, 4)
      .Describe("width: 0, 1, 2 the viewport's divided by 1, 2, 4; n >= 3 is 128 * 2^(n-3) pixels");
  list.AddByte("HeightCode", HeightCode, 4).Describe("height, coded as WidthCode from the viewport height");
  // Takes the place of WidthCode, separately from the height: CustomWidth 300 with CustomHeight 0
  // and HeightCode 4 means 300 by 256.
  list.AddInteger("CustomWidth", CustomWidth).Describe("width in pixels when not 0");
  list.AddInteger("CustomHeight", CustomHeight).Describe("height in pixels when not 0");
  // Turn off to draw on top of what the target already holds, for example to build up a picture
  // over several passes.
  list.AddBoolean("ClearBeforeUse", ClearBeforeUse, 255)
      .Describe("clear colour and depth each time the target is selected");
  // A target of 640 by 360 gets a texture of 1024 by 512.
  list.AddBoolean("AutoPowerOfTwo", AutoPowerOfTwo).Describe("allocate the texture at the next powers of two");
  list.AddColor("ClearColor", ClearColor).Describe("clear colour");
  list.AddByte("Filter", Filter).WithCodes(CodeNames(TextureFilterCode{})).Describe("texture filtering");
  list.AddByte("TextureFormat", TextureFormat)
      .WithCodes(CodeNames(TextureFormatCode{}))
      .Describe("texel format of the target");
}

void TSetRenderTarget::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  // Null is a valid setting here: a second command without a target is how a list of commands
  // returns to the screen.
  list.AddComponentRef("RenderTarget", RenderTarget)
      .Describe("the TRenderTarget to draw into; null draws to the screen");
}

// Sprites, tiles, fonts, text ------------------------------------------------

void TSpriteSheet::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentRef("Bitmap", Bitmap).Describe("the TKBitmap holding the sprites");
  // Sprite i starts at byte 12 * i, so 120 bytes hold 10 sprites. The rectangles are in pixels of
  // Bitmap, so they no longer fit if the bitmap is resized.
  list.AddBinary("SpriteData", SpriteData).Describe("sprite records, 12 bytes each: rectangle and pivot in pixels");
}

void TRenderSprite::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddComponentRef("SpriteSheet", SpriteSheet).Describe("the TSpriteSheet");
  list.AddInteger("SpriteIndex", SpriteIndex).Describe("which sprite of the sheet to draw");
  list.AddBoolean("MirrorHorizontal", MirrorHorizontal).Describe("mirror left to right");
  list.AddBoolean("MirrorVertical", MirrorVertical).Describe("mirror top to bottom");
}

void TTileSet::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentRef("Bitmap", Bitmap).Describe("the TKBitmap holding the tiles");
  list.AddInteger("TileWidth", TileWidth).Describe("tile width in pixels");
  list.AddInteger("TileHeight", TileHeight).Describe("tile height in pixels");
  // Counts towards the step from one tile to the next: tiles 16 wide with a border of 2 start 18
  // pixels apart.
  list.AddInteger("TileBorder", TileBorder).Describe("pixels between neighbouring tiles");
}

void TRenderTile::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  list.AddComponentRef("TileSet", TileSet).Describe("the TTileSet");
  list.AddInteger("TileIndex", TileIndex).Describe("which tile to draw, in rows from the top left");
  // The pivot is given in pixels of the tile, not in the units of the model, so it has to be
  // adapted when the tile size changes.
  list.AddInteger("OriginX", OriginX).Describe("pivot in pixels from the tile's left edge");
  list.AddInteger("OriginY", OriginY).Describe("pivot in pixels from the tile's top edge");
  list.AddBoolean("MirrorHorizontal", MirrorHorizontal).Describe("mirror left to right");
  list.AddBoolean("MirrorVertical", MirrorVertical).Describe("mirror top to bottom");
}

void TFont::DefineProperties(TKPropertyList& list) {
  TKComponent::DefineProperties(list);
  list.AddComponentRef("Bitmap", Bitmap).Describe("bitmap of character cells; null is the built-in font");
  // Cells follow the character codes from here on: with FirstChar 32, the letter A (code 65) is 33
  // cells after the first.
  list.AddInteger("FirstChar", FirstChar).Describe("character code of the first cell");
  // One size holds for the whole font, so each character takes up a cell of the same width.
  list.AddInteger("CharPixelWidth", CharPixelWidth).Describe("cell width in pixels");
  list.AddInteger("CharPixelHeight", CharPixelHeight).Describe("cell height in pixels");
  list.AddInteger("BorderPixels", BorderPixels).Describe("pixels between cells");
}

void TRenderText::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  // The doubled backslash makes the description show the two characters \r instead of containing a
  // real carriage return.
  list.AddString("Text", Text)
      .MarkManagedRoot()
      .Describe("the text, or the prefix of a number; a carriage return (\\r) starts a new line");
  list.AddExpression("TextFloatExpression", TextFloatExpression).Describe("code returning a number shown after Text");
  list.AddComponentRef("TextArrayRef", TextArrayRef).Describe("array of character codes to show");
  // In screen units (0, 0) is the middle and (-1, 1) the top left corner. UseModelSpace changes
  // what X and Y mean, so switching it usually calls for new values.
  list.AddFloat("X", X).Describe("position x in -1..1 screen units (or model space)");
  list.AddFloat("Y", Y).Describe("position y in -1..1 screen units, y up (or model space)");
  list.AddFloat("Scale", Scale, 1).Describe("character size");
  list.AddByte("Align", Align).WithCodes(CodeNames(TextAlignCode{})).Describe("centred on X or left edge at X");
  // The code works through the transient Char fields at the end of this list, which describe the
  // character about to be drawn.
  list.AddExpression("RenderCharExpression", RenderCharExpression)
      .Describe("code run before each character; it may set CharX, CharY, CharRotate, CharScale");
  // Lets the number be shown in another unit: an expression returning 0.25 with a factor of 100
  // shows 25. It has no effect on Text.
  list.AddFloat("FloatMultiply", FloatMultiply, 1).Describe("factor applied to the number of TextFloatExpression");
  list.AddBoolean("UseModelSpace", UseModelSpace).Describe("draw in the current model space instead of screen space");
  // A factor, so 1 leaves the characters as they are; 0 would flatten them.
  list.AddFloat("StretchY", StretchY, 1).Describe("extra vertical scale");
  list.AddExpression("TextExpression", TextExpression).Describe("code returning the text as a string");
  list.AddFloat("CharX", CharX).MarkTransient().Describe("position of the current character, in character widths");
  list.AddFloat("CharY", CharY).MarkTransient().Describe("line of the current character (0, -1, -2 ...)");
  // In the text AB, carriage return, CD, the letter C has CharI 2 and CharY -1: the break starts a
  // new line but takes no index.
  list.AddInteger("CharI", CharI).MarkTransient().Describe("index of the current character (line breaks not counted)");
  // In radians, unlike the Rotation properties of the transform commands: a half turn is about
  // 3.14 here and 0.5 there.
  list.AddFloat("CharRotate", CharRotate).MarkTransient().Describe("rotation of the current character in radians");
  list.AddFloat("CharScale", CharScale).MarkTransient().Describe("scale of the current character");
}

// Particles and beams ---------------------------------------------------------

void TRenderParticles::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  // May be below 1, since Emit carries fractions over: 0.5 gives one particle every two seconds.
  list.AddFloat("ParticlesPerSecond", ParticlesPerSecond).Describe("emission rate");
  // The zero direction is +y because EmitOne takes the sine for x and the cosine for y.
  list.AddFloat("Direction", Direction).Describe("emission direction in radians; 0 along +y, pi/2 along +x");
  list.AddFloat("Spread", Spread).Describe("random deviation of the direction, +- radians");
  // Copied into each particle at birth, like ParticleHeight and ParticleLifetime, so a change only
  // affects particles emitted later.
  list.AddFloat("ParticleWidth", ParticleWidth).Describe("initial width");
  list.AddFloat("ParticleHeight", ParticleHeight).Describe("initial height");
  list.AddFloat("Speed", Speed).Describe("initial speed in units per second");
  list.AddScalar("SpeedRange", SpeedRange).Describe("random deviation of the speed as a fraction of Speed");
  list.AddFloat("Radius", Radius).Describe("radius of the emission disc");
  // Even 0 leaves a particle alive until the next Update, because new ones are added after the
  // ageing step.
  list.AddFloat("ParticleLifetime", ParticleLifetime).Describe("seconds a particle lives");
  // Negative values fade out: -0.5 takes a particle from alpha 1 to 0 in two seconds. Applied to
  // all living particles, so a change shows at once.
  list.AddFloat("AnimateAlpha", AnimateAlpha).Describe("change of alpha per second");
  list.AddFloat("AnimateSize", AnimateSize).Describe("change of width and height per second");
  list.AddFloat("Damping", Damping).Describe("velocity loss per second");
  // BeginTime 2 with Duration 3 emits between seconds 2 and 5. Particles already emitted still
  // live out their lifetime.
  list.AddFloat("Duration", Duration).Describe("emission stops this many seconds after BeginTime; 0 never");
  list.AddFloat("BeginTime", BeginTime).Describe("emission starts after this many seconds");
  list.AddExpression("OnEmitExpression", OnEmitExpression).Describe("code run for each new particle");
  list.AddVector3("Gravity", Gravity).Describe("acceleration; x and y are used");
  // Decides whether EmitOne adds the model's position and whether Execute takes it off again, so
  // switching it while particles are alive makes them jump if the model is away from the origin.
  list.AddBoolean("FollowModel", FollowModel, 255)
      .Describe("particles move with the emitter instead of staying where emitted");
  // Reset to opaque white before the code runs for each particle, so a colour does not carry over
  // to the next one.
  list.AddColor("EmitColor", EmitColor)
      .MarkTransient()
      .Describe("colour of the particle being emitted; the code may change it");
  // Holds the random pick from Direction and Spread when the code starts, so the code can adjust
  // it or replace it.
  list.AddFloat("EmitDirection", EmitDirection)
      .MarkTransient()
      .Describe("direction in radians of the particle being emitted; the code may change it");
}

void TRenderBeams::DefineProperties(TKPropertyList& list) {
  TRenderCommand::DefineProperties(list);
  // At most 10000 beams are made; a higher number gives one warning.
  list.AddInteger("BeamCount", BeamCount).Describe("number of beams");
  // Read at each draw, so a change shows at once on all beams.
  list.AddFloat("Length", Length).Describe("beam length");
  // Each beam gets its own width when it is made, with a deviation of a tenth: 0.2 passes 0.02. A
  // later change does not reach beams that exist.
  list.AddFloat("Width", Width).Describe("angular width of a beam in radians");
  // Also taken when a beam is made, with a deviation of half the value; the sign is then flipped
  // for about half of the beams.
  list.AddFloat("Speed", Speed, 2).Describe("angular speed in radians per second");
}

// A new component class in this group needs its line here as well as its DefineProperties.
// TParticle and TBeam are not listed: they are working data that the particle and beam commands
// create with plain new.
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
