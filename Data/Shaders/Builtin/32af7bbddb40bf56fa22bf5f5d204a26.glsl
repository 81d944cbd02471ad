// The batched UI window pass, vertex stage: the UI materials' vertex stage
// (Shaders/UI/UI.vert.glsl) with the window's transform and time from the pass's
// value block. The tail, from the first input on, is the stock one: the program
// draws windows in one pass only while it is.
// No #version: the back end puts its header in front of every source.
layout(std140) uniform UiWindowValues {
    mat4 uiTransform;
    vec4 uiClipMeta;
    mat4 uiClip0;
    mat4 uiClip1;
    mat4 uiClip2;
    mat4 uiClip3;
    mat4 uiClipHole;
    vec4 effectTime;
};
#define UI_TRANSFORM uiTransform
#define UI_TIME effectTime.x
#ifndef YQ_LOCATION
#define YQ_LOCATION(n) layout(location = n)
#endif
YQ_LOCATION(0) in vec2 v_position0;
YQ_LOCATION(1) in vec2 v_texCoord0;
YQ_LOCATION(2) in vec4 v_color0;
YQ_LOCATION(3) in vec4 v_color1;
YQ_LOCATION(4) in vec4 v_data0;
YQ_LOCATION(5) in vec4 v_data1;
YQ_LOCATION(6) in vec4 v_data2;
YQ_LOCATION(7) in vec4 v_data3;
YQ_LOCATION(8) in vec4 v_data4;
out vec2 vPixel;
out vec2 vTexCoord;
out vec4 vColor;
out vec4 vField;  // dilation, softness, 0, field range (distance-field glyphs)
out vec4 vLook;   // corner rounding, bevel, bevel light, reveal mask
out vec4 vReveal; // reveal amount, melt, glitch, reveal parameter
out vec4 vWarp;   // bend, twist, wave, hollow
out vec4 vCorner; // the quad corner: x and y 0 or 1
out vec4 vPattern; // pattern kind, scale, angle, reveal edge
out vec3 vGrow;   // how far this corner was pushed out (window units), the time
void main() {
    vec2 p = v_position0;
    // Wave: glyph quads ride a sine along the line (at most 4 units).
    p.y += sin(p.x * 0.05 + UI_TIME * 4.0) * v_data2.z * 4.0;
    // Effects that draw past the glyph's own quad push its corners out: melt down,
    // glitch sideways, bend up, twist all round. Texture coordinates stay those of
    // the corner; the fragment stage finds its place in the glyph from how far the
    // corner moved.
    vec2 grow = vec2(0.0);
    if (v_color1.w > 0.0) {
        vec2 side = v_data3.xy * 2.0 - 1.0;
        float twist = v_data2.y * 6.0;
        float across = v_data1.z * 8.0 + twist;
        float up = v_data2.x * 12.0 + twist;
        float down = v_data1.y * 30.0 + twist;
        grow = vec2(side.x * across, side.y < 0.0 ? -up : down);
    }
    p += grow;
    // The clip shapes are tested where the quad lies before the wave moved it.
    vPixel = v_position0 + grow;
    // UI texture coordinates run from the picture's top; images lie in textures
    // bottom row first.
    vTexCoord = vec2(v_texCoord0.x, 1.0 - v_texCoord0.y);
    vColor = v_color0;
    vField = v_color1;
    vLook = v_data0;
    vReveal = v_data1;
    vWarp = v_data2;
    vCorner = v_data3;
    vPattern = v_data4;
    vGrow = vec3(grow, UI_TIME);
    gl_Position = UI_TRANSFORM * vec4(p, 0.0, 1.0);
}
