// Fragment stage of a full-screen pass. No #version: the back end puts its header first.
precision highp float;
in vec2 uv;
out vec4 o_color;
ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
// Ambient occlusion at half size: eight depth samples around the pixel, turned
// by the noise texture; a sample nearer than the centre by up to `radius`
// occludes. The result is 1 - occlusion * intensity in every channel.
uniform sampler2D c_depth;
uniform sampler2D c_rand;
uniform mat4 h_vtw;
uniform mat4 h_proj;
uniform vec2 c_rand_scale;
uniform vec2 c_near_far;
uniform float radius;
uniform float intensity;
float ViewDepth(vec2 at) {
    float z = texture(c_depth, at).r * 2.0 - 1.0;
    vec4 v = h_vtw * vec4(at * 2.0 - 1.0, z, 1.0);
    return -v.z / max(abs(v.w), 1e-6);
}
void main() {
    vec2 noise = texture(c_rand, uv * c_rand_scale).rg * 2.0 - 1.0;
    float centre = ViewDepth(uv);
    float reach = radius * h_proj[1][1] / max(centre, c_near_far.x);
    float occlusion = 0.0;
    for (int i = 0; i < 8; ++i) {
        float a = float(i) * 0.785398 + noise.x * 3.14159;
        vec2 at = uv + vec2(cos(a), sin(a)) * reach * (0.25 + 0.1 * float(i)) * 0.05;
        float d = centre - ViewDepth(at);
        occlusion += (d > 0.02 && d < radius) ? 1.0 : 0.0;
    }
    float ao = clamp(1.0 - occlusion / 8.0 * intensity, 0.0, 1.0);
    if (centre >= c_near_far.y * 0.999)
        ao = 1.0;
    o_color = vec4(ao);
}
