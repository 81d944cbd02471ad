// Fragment stage of a full-screen pass. No #version: the back end puts its header first.
precision highp float;
in vec2 uv;
out vec4 o_color;
ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
// c_brith_cont = (offset, scale): v * scale + offset on the colour.
uniform sampler2D c_framebuffer;
uniform vec2 c_brith_cont;
void main() {
    vec4 c = texelFetch(c_framebuffer, Pixel(), 0);
    o_color = vec4(clamp(c.rgb * c_brith_cont.y + c_brith_cont.x, 0.0, 1.0), c.a);
}
