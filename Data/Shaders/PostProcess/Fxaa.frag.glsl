// Fragment stage of a full-screen pass. No #version: the back end puts its header first.
precision highp float;
in vec2 uv;
out vec4 o_color;
ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
// Edge softening: where the luma contrast of the four neighbours passes the
// thresholds, the pixel moves towards their average by the sub-pixel amount.
uniform sampler2D c_framebuffer;
uniform vec2 fxaaQualityRcpFrame;
uniform float fxaaQualitySubpix;
uniform float fxaaQualityEdgeThreshold;
uniform float fxaaQualityEdgeThresholdMin;
float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
void main() {
    ivec2 hi = ivec2(round(1.0 / fxaaQualityRcpFrame)) - 1;
    ivec2 p = Pixel();
    vec4 c = texelFetch(c_framebuffer, p, 0);
    vec4 l = texelFetch(c_framebuffer, clamp(p + ivec2(-1, 0), ivec2(0), hi), 0);
    vec4 r = texelFetch(c_framebuffer, clamp(p + ivec2(1, 0), ivec2(0), hi), 0);
    vec4 d = texelFetch(c_framebuffer, clamp(p + ivec2(0, -1), ivec2(0), hi), 0);
    vec4 u = texelFetch(c_framebuffer, clamp(p + ivec2(0, 1), ivec2(0), hi), 0);
    float lc = Luma(c.rgb), ll = Luma(l.rgb), lr = Luma(r.rgb), ld = Luma(d.rgb), lu = Luma(u.rgb);
    float lo = min(lc, min(min(ll, lr), min(ld, lu)));
    float hiL = max(lc, max(max(ll, lr), max(ld, lu)));
    float range = hiL - lo;
    if (range < max(fxaaQualityEdgeThresholdMin, hiL * fxaaQualityEdgeThreshold)) {
        o_color = c;
        return;
    }
    vec3 average = (l.rgb + r.rgb + d.rgb + u.rgb) * 0.25;
    o_color = vec4(mix(c.rgb, average, fxaaQualitySubpix), c.a);
}
