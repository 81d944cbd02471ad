// Fragment stage of a full-screen pass. No #version: the back end puts its header first.
precision highp float;
in vec2 uv;
out vec4 o_color;
ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
// The occlusion times the colour and, with fog, the fog over it by distance;
// the sky cube, when the sky pass published one, colours the fog.
uniform sampler2D c_framebuffer;
uniform sampler2D c_aoFBO;
uniform bool apply_ssao;
#ifdef YQ_ENABLE_FOG
uniform sampler2D c_depth;
uniform mat4 h_viewProjPerspInv;
uniform vec3 h_cameraPos;
uniform vec3 h_fog_params;
uniform vec4 h_fog_color;
uniform float h_totalTime;
uniform vec4 h_ocean;
uniform mat4 h_viewProjPersp;
#ifdef YQ_SKY_CUBE
uniform samplerCube c_skyCube;
#endif
#endif
void main() {
    vec4 c = texelFetch(c_framebuffer, Pixel(), 0);
    float ao = apply_ssao ? texture(c_aoFBO, uv).r : 1.0;
    vec3 rgb = c.rgb * ao;
#ifdef YQ_ENABLE_FOG
    float z = texelFetch(c_depth, Pixel(), 0).r * 2.0 - 1.0;
    vec4 world = h_viewProjPerspInv * vec4(uv * 2.0 - 1.0, z, 1.0);
    vec3 p = world.xyz / (abs(world.w) > 1e-6 ? world.w : 1e-6);
    float dist = length(p - h_cameraPos);
    float density = max(h_fog_params.x, 0.0) * (1.0 + 0.0001 * sin(h_totalTime));
    float fog = 1.0 - exp(-dist * density * 0.01 - max(h_fog_params.y, 0.0));
    if (h_ocean.x > 1.5 && p.y < h_ocean.y)
        fog = 1.0;
    vec4 clip = h_viewProjPersp * vec4(p, 1.0);
    if (clip.w < 0.0)
        fog = 0.0;
    vec3 fogColor = h_fog_color.rgb;
#ifdef YQ_SKY_CUBE
    fogColor *= texture(c_skyCube, normalize(p - h_cameraPos + vec3(0.0, 1e-4, 0.0))).rgb;
#endif
    rgb = mix(rgb, fogColor, clamp(fog * h_fog_color.a, 0.0, 1.0) * (1.0 - h_fog_params.z * 0.0));
#endif
    o_color = vec4(rgb, c.a);
}
