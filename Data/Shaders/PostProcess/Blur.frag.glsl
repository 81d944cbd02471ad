// Fragment stage of a full-screen pass. No #version: the back end puts its header first.
precision highp float;
in vec2 uv;
out vec4 o_color;
ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
// A 1-2-1 blur along c_direction, clamped at the borders.
uniform sampler2D c_renderbuffer;
uniform vec2 c_direction;
void main() {
    ivec2 d = ivec2(c_direction);
    ivec2 hi = textureSize(c_renderbuffer, 0) - 1;
    vec4 s = texelFetch(c_renderbuffer, clamp(Pixel() - d, ivec2(0), hi), 0)
           + texelFetch(c_renderbuffer, Pixel(), 0) * 2.0
           + texelFetch(c_renderbuffer, clamp(Pixel() + d, ivec2(0), hi), 0);
    o_color = s * 0.25;
}
