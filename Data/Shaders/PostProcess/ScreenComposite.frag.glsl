// Fragment stage of a full-screen pass. No #version: the back end puts its header first.
precision highp float;
in vec2 uv;
out vec4 o_color;
ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
// The colour covers the view by 1 - color.a (its alpha is the scene's share).
// Fade type 1 darkens through black on the way; the others blend straight.
uniform sampler2D c_framebuffer;
uniform vec4 color;
uniform int mode;
void main() {
    vec4 c = texelFetch(c_framebuffer, Pixel(), 0);
    float cover = clamp(1.0 - color.a, 0.0, 1.0);
    vec4 over = color;
    if (mode == 1)
        over.rgb *= cover;
    o_color = mix(c, over, cover);
}
