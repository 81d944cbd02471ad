// The channel view's one triangle over the view.
in vec2 v_position0;
in vec2 v_texCoord0;
out vec2 vTexCoord;
void main() {
    vTexCoord = v_texCoord0;
    gl_Position = vec4(v_position0, 0.0, 1.0);
}
