// The controller pointer: a quad in the controller's space.
in vec3 v_position0;
in vec3 v_normal0;
in vec3 v_normal1;
in vec2 v_texCoord0;
uniform mat4 h_modelViewProjPersp;
out vec2 vUv;
void main() {
    vUv = v_texCoord0;
    gl_Position = h_modelViewProjPersp * vec4(v_position0 + v_normal0 * 0.01 + v_normal1 * 0.0, 1.0);
}
