// Debug shapes: the unit shape scaled, turned and moved per instance.
in vec3 v_position0;
in vec3 v_position1;
in vec3 v_position2;
in mat4 v_data0;
uniform mat4 h_viewProjPersp;
void main() {
    vec4 local = v_data0 * vec4(v_position0 * v_position2, 0.0);
    gl_Position = h_viewProjPersp * vec4(local.xyz + v_position1, 1.0);
}
