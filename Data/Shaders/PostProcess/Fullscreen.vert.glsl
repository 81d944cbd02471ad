// Vertex stage of every full-screen pass: the back end's one triangle over the target.
in vec2 v_position0;
in vec2 v_texCoord0;
out vec2 uv;
void main() {
    uv = v_texCoord0;
    gl_Position = vec4(v_position0, 0.0, 1.0);
}
