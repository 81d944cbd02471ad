// Debug lines, vertex stage: a position and a colour per line end (the colour's four
// bytes arrive normalised to 0..1), drawn with the object's model-view-projection.
// No #version: the back end puts its header in front of every source.
in vec3 v_position0;
in vec4 v_color0;
uniform mat4 h_modelViewProjPersp;
out vec4 vColor;
void main() {
    vColor = v_color0;
    gl_Position = h_modelViewProjPersp * vec4(v_position0, 1.0);
}
