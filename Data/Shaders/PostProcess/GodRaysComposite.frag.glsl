// Fragment stage of a full-screen pass. No #version: the back end puts its header first.
precision highp float;
in vec2 uv;
out vec4 o_color;
ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
// The rays added tinted, and a soft flare around the sun.
uniform sampler2D c_framebuffer;
uniform sampler2D c_rays;
uniform vec4 c_raysTint;
uniform vec4 c_flare;
void main() {
    vec4 c = texelFetch(c_framebuffer, Pixel(), 0);
    vec3 rays = texture(c_rays, uv).rgb;
    vec2 d = (uv * 2.0 - 1.0 - c_flare.xy) * vec2(c_flare.z, 1.0);
    float flare = c_flare.w * exp(-dot(d, d) * 8.0);
    o_color = vec4(c.rgb + rays * c_raysTint.rgb * c_raysTint.a + vec3(flare), c.a);
}
