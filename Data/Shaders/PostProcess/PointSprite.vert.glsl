// A sphere as a point sprite sized by its radius and distance.
in vec3 v_position0;
in float v_data0;
in vec4 v_color0;
in uint v_data1;
uniform mat4 h_viewProjPersp;
out vec4 vColor;
flat out uint vShade;
void main() {
    vec4 clip = h_viewProjPersp * vec4(v_position0, 1.0);
    gl_PointSize = clamp(v_data0 * 400.0 / max(clip.w, 0.001), 1.0, 256.0);
    vColor = v_color0;
    vShade = v_data1;
    gl_Position = clip;
}
