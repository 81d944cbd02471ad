// Fragment stage of a full-screen pass. No #version: the back end puts its header first.
precision highp float;
in vec2 uv;
out vec4 o_color;
ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
// Rays at half size: samples march from the pixel towards the sun's screen
// position; each sample on open sky (far depth) adds the sky cube's colour seen
// through it, so the rays carry the sky's own colours.
uniform sampler2D c_framebuffer;
uniform sampler2D c_depth;
uniform samplerCube c_skyCube;
uniform mat4 h_viewProjPerspInv;
uniform mat4 h_viewProjPersp;
uniform vec3 h_cameraPos;
uniform vec4 h_sun;
uniform vec4 h_rays;
// The sky seen through the screen point q (0..1): the camera's ray to the far plane there.
vec3 SkyThrough(vec2 q) {
    vec4 far = h_viewProjPerspInv * vec4(q * 2.0 - 1.0, 1.0, 1.0);
    vec3 p = far.xyz / (abs(far.w) > 1e-6 ? far.w : 1e-6);
    return texture(c_skyCube, normalize(p - h_cameraPos + vec3(0.0, 1e-4, 0.0))).rgb;
}
void main() {
    vec4 sunClip = h_viewProjPersp * vec4(h_cameraPos + h_sun.xyz * 1000.0, 1.0);
    vec2 sun = sunClip.w > 0.0 ? sunClip.xy / sunClip.w * 0.5 + 0.5 : vec2(0.5);
    int samples = int(h_rays.x);
    vec2 step_ = (uv - sun) / max(float(samples), 1.0) * h_rays.y;
    vec2 at = uv;
    float decay = 1.0;
    vec3 sum = vec3(0.0);
    for (int i = 0; i < samples; ++i) {
        at -= step_;
        float open = texture(c_depth, at).r >= 0.9999 ? 1.0 : 0.0;
        sum += SkyThrough(at) * open * decay * h_rays.w;
        decay *= h_rays.z;
    }
    vec4 c = texture(c_framebuffer, uv);
    o_color = vec4(sum * h_sun.w * (c.a > -1.0 ? 1.0 : 0.0), 1.0);
}
