// Command-UI vertex shader: window-space quads with texture coordinates and colour.
// The inputs are named after the UI vertex's components (position, texture
// coordinate, first colour), which is how the back end binds them.
// No #version: the back end puts its header in front of every source.
in vec2 v_position0;
in vec2 v_texCoord0;
in vec4 v_color0;
// The window's values arrive in one block, laid out as the pass fills it: the
// transform, the range's clip values, then the time.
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
out vec2 vTexCoord;
out vec4 vColor;
void main() {
    vTexCoord = v_texCoord0;
    vColor = v_color0;
    gl_Position = uiTransform * vec4(v_position0, 0.0, 1.0);
}
