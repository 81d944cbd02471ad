// Procedural sky bake, vertex stage: the cube seen from its centre through one face.
in vec3 v_position0;
uniform mat4 cubeFaceView;
out vec3 vDir;
void main() {
    vDir = v_position0;
    gl_Position = cubeFaceView * vec4(v_position0, 1.0);
}
