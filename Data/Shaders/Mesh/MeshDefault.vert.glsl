// Default mesh material, vertex stage: script-built meshes with a colour per vertex.
// No #version: the back end puts its header in front of every source.
in vec3 v_position0;
in vec2 v_texCoord0;
in vec4 v_color0;
in vec3 v_normal0;
uniform mat4 h_modelViewProjPersp;
uniform mat4 h_model;
out vec4 vColor;
out vec3 vNormal;
out vec2 vTexCoord;
void main() {
    vColor = v_color0;
    vNormal = (h_model * vec4(v_normal0, 0.0)).xyz;
    vTexCoord = v_texCoord0;
    gl_Position = h_modelViewProjPersp * vec4(v_position0, 1.0);
}
