// An atlas billboard: a turned camera-facing quad; the atlas is 8 x 8 cells.
in vec2 v_position0;
in vec3 v_position1;
in uint v_data0;
in vec4 v_data1;
in vec4 v_data2;
uniform mat4 h_viewProjPersp;
uniform mat4 h_view;
out vec2 vUv;
out vec4 vColor;
void main() {
    vec2 c = vec2(v_position0.x * v_data1.z - v_position0.y * v_data1.y, v_position0.x * v_data1.y + v_position0.y * v_data1.z);
    vec3 right = vec3(h_view[0][0], h_view[1][0], h_view[2][0]);
    vec3 up = vec3(h_view[0][1], h_view[1][1], h_view[2][1]);
    vec3 p = v_position1 + (right * c.x + up * c.y) * v_data1.x;
    vec2 cell = vec2(float(v_data0 % 8u), float((v_data0 / 8u) % 8u));
    vUv = (cell + v_position0 * 0.5 + 0.5) / 8.0;
    vColor = v_data2;
    gl_Position = h_viewProjPersp * vec4(p, 1.0);
}
