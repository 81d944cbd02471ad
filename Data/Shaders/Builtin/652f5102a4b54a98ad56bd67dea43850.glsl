// Environment bake, cube-face passes: the fullscreen triangle, handing its clip
// position on so the fragment shaders can turn it into a direction of the face.
// No #version: the back end puts its header in front of every source.
in vec2 v_position0;
in vec2 v_texCoord0;
out vec2 vClip;
void main() {
    vClip = v_position0 + v_texCoord0 * 0.0;
    gl_Position = vec4(v_position0, 0.0, 1.0);
}
