// Command-UI fragment shader: the vertex colour times the bound texture.
// No #version: the back end puts its header in front of every source.
in vec2 vTexCoord;
in vec4 vColor;
uniform sampler2D uiTexture;
out vec4 outColor;
void main() {
    outColor = vColor * texture(uiTexture, vTexCoord);
}
