// A textured billboard, one per draw: position, size and angle come as values.
in vec2 v_position0;
uniform vec4 bbt_pos;
uniform vec4 bbt_params;
uniform mat4 h_viewProjPersp;
uniform mat4 h_view;
out vec2 vUv;
void main() {
    vec2 c = vec2(v_position0.x * bbt_params.z - v_position0.y * bbt_params.y, v_position0.x * bbt_params.y + v_position0.y * bbt_params.z);
    vec3 right = vec3(h_view[0][0], h_view[1][0], h_view[2][0]);
    vec3 up = vec3(h_view[0][1], h_view[1][1], h_view[2][1]);
    vUv = v_position0 * 0.5 + 0.5;
    gl_Position = h_viewProjPersp * vec4(bbt_pos.xyz + (right * c.x + up * c.y) * bbt_params.x, 1.0);
}
