// Environment bake, BRDF lookup table: the fullscreen triangle with its texture
// coordinate (x: n.v, y: roughness).
in vec2 v_position0;
in vec2 v_texCoord0;
out vec2 vUV;
void main() {
    vUV = v_texCoord0;
    gl_Position = vec4(v_position0, 0.0, 1.0);
}
