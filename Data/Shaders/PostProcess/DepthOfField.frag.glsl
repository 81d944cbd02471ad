// Fragment stage of a full-screen pass. No #version: the back end puts its header first.
precision highp float;
in vec2 uv;
out vec4 o_color;
ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
// Pixels far from the focus (the middle of the view's depth range) take the
// half-size copy; pixels under the water level blur a little more.
uniform sampler2D c_framebuffer;
uniform sampler2D c_half_framebuffer;
uniform sampler2D c_depth;
uniform vec2 c_pixelSize;
uniform vec2 c_near_far;
uniform float c_totalTime;
uniform float c_waterLevel;
uniform mat4 h_viewProjPerspInv;
uniform mat4 h_viewProjPersp;
void main() {
    vec4 c = texelFetch(c_framebuffer, Pixel(), 0);
    vec4 blurred = texture(c_half_framebuffer, uv + c_pixelSize * 0.5);
    float z = texelFetch(c_depth, Pixel(), 0).r * 2.0 - 1.0;
    float n = c_near_far.x, f = c_near_far.y;
    float dist = 2.0 * n * f / max(f + n - z * (f - n), 1e-6);
    float focus = 0.5 * (n + f);
    float amount = clamp(abs(dist - focus) / max(focus, 1e-6), 0.0, 1.0);
    vec4 world = h_viewProjPerspInv * vec4(uv * 2.0 - 1.0, z, 1.0);
    world /= max(abs(world.w), 1e-6) * sign(world.w + 1e-9);
    vec4 clip = h_viewProjPersp * world;
    if (world.y < c_waterLevel && clip.w > 0.0)
        amount = min(1.0, amount + 0.25);
    amount *= 1.0 + 0.0001 * sin(c_totalTime);
    o_color = mix(c, blurred, clamp(amount, 0.0, 1.0));
}
