// Fragment stage of a full-screen pass. No #version: the back end puts its header first.
precision highp float;
in vec2 uv;
out vec4 o_color;
ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
// The reflections' depth reduction: the nearest depth of a 2 x 2 block.
uniform sampler2D c_depth;
void main() {
    ivec2 hi = textureSize(c_depth, 0) - 1;
    ivec2 p = Pixel() * 2;
    float d = min(min(texelFetch(c_depth, clamp(p, ivec2(0), hi), 0).r, texelFetch(c_depth, clamp(p + ivec2(1, 0), ivec2(0), hi), 0).r),
                  min(texelFetch(c_depth, clamp(p + ivec2(0, 1), ivec2(0), hi), 0).r, texelFetch(c_depth, clamp(p + ivec2(1, 1), ivec2(0), hi), 0).r));
    o_color = vec4(d);
}
