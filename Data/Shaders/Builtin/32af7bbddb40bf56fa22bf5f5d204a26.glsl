// Command-UI vertex shader: window-space quads with texture coordinates and colour.
// No #version: the back end puts its header in front of every source.
layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec2 inTexCoord;
layout(location = 2) in vec4 inColor;
uniform mat4 uiTransform;
out vec2 vTexCoord;
out vec4 vColor;
void main() {
    vTexCoord = inTexCoord;
    vColor = inColor;
    gl_Position = uiTransform * vec4(inPosition, 0.0, 1.0);
}
