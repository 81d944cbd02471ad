// A sphere as a camera-facing quad: the corner spans the radius in view space.
in vec2 v_position0;
in vec3 v_position1;
in float v_data0;
in vec4 v_color0;
in uint v_data1;
uniform mat4 h_viewProjPersp;
uniform mat4 h_view;
out vec2 vCorner;
out vec4 vColor;
flat out uint vShade;
void main() {
    vec3 right = vec3(h_view[0][0], h_view[1][0], h_view[2][0]);
    vec3 up = vec3(h_view[0][1], h_view[1][1], h_view[2][1]);
    vec3 p = v_position1 + (right * v_position0.x + up * v_position0.y) * v_data0;
    vCorner = v_position0;
    vColor = v_color0;
    vShade = v_data1;
    gl_Position = h_viewProjPersp * vec4(p, 1.0);
}
