// Copy of a texture into the output, used with the fullscreen triangle.
// No #version: the back end puts its header in front of every source.
in vec2 vTexCoord;
uniform sampler2D sourceTexture;
out vec4 outColor;
void main() {
    outColor = texture(sourceTexture, vTexCoord);
}
