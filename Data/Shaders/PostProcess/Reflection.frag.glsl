// Fragment stage of a full-screen pass. No #version: the back end puts its header first.
precision highp float;
in vec2 uv;
out vec4 o_color;
ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
// Screen-space reflections: a ray from the view position along the view
// direction reflected at the normal marches in screen space; the first sample
// behind the depth buffer gives the reflected colour, faded by the normal's
// facing and the distance marched.
uniform sampler2D c_color;
uniform sampler2D c_normal;
uniform sampler2D c_depth;
uniform sampler2D c_hyper_depth;
uniform mat4 h_proj;
uniform mat4 h_projInv;
uniform mat4 h_view;
vec3 ViewPos(vec2 at, float depth) {
    vec4 v = h_projInv * vec4(at * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
    return v.xyz / v.w;
}
void main() {
    vec4 c = texelFetch(c_color, Pixel(), 0);
    vec4 n = texelFetch(c_normal, Pixel(), 0);
    float depth = texelFetch(c_depth, Pixel(), 0).r;
    float coarse = texture(c_hyper_depth, uv).r;
    if (n.w < 0.5 || depth >= 1.0 || coarse > depth + 0.5) {
        o_color = c;
        return;
    }
    vec3 normal = normalize((h_view * vec4(n.xyz, 0.0)).xyz);
    vec3 pos = ViewPos(uv, depth);
    vec3 dir = reflect(normalize(pos), normal);
    vec3 hit = c.rgb;
    float found = 0.0;
    for (int i = 1; i <= 24 && found == 0.0; ++i) {
        vec3 q = pos + dir * float(i) * 2.0;
        vec4 clip = h_proj * vec4(q, 1.0);
        if (clip.w <= 0.0)
            break;
        vec2 s = clip.xy / clip.w * 0.5 + 0.5;
        if (s.x < 0.0 || s.x > 1.0 || s.y < 0.0 || s.y > 1.0)
            break;
        float sceneZ = ViewPos(s, texture(c_depth, s).r).z;
        if (sceneZ > q.z) {
            hit = texture(c_color, s).rgb;
            found = 1.0 - float(i) / 25.0;
        }
    }
    o_color = vec4(mix(c.rgb, hit, 0.5 * found), c.a);
}
