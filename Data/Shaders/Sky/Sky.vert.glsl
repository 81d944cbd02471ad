// Sky pass, vertex stage: the unit cube around the camera, at the far plane.
in vec3 v_position0;
uniform mat4 h_viewRotProjPersp;
uniform vec2 yRotationAngleSinCos;
out vec3 vDir;
void main() {
    float s = yRotationAngleSinCos.x;
    float c = yRotationAngleSinCos.y;
    vDir = vec3(c * v_position0.x + s * v_position0.z, v_position0.y, -s * v_position0.x + c * v_position0.z);
    vec4 p = h_viewRotProjPersp * vec4(v_position0, 1.0);
    gl_Position = p.xyww;
}
