// Environment bake, prefiltered specular light: the sky convolved with a GGX lobe
// of the level's roughness around the texel's direction (view = normal).
precision highp float;
in vec2 vClip;
uniform samplerCube environmentMap;
uniform mat4 faceInverse;
uniform float roughness;
out vec4 outColor;
const float PI = 3.14159265359;
const uint SAMPLES = 64u;

vec2 Hammersley(uint i) {
    uint b = i;
    b = (b << 16u) | (b >> 16u);
    b = ((b & 0x55555555u) << 1u) | ((b & 0xAAAAAAAAu) >> 1u);
    b = ((b & 0x33333333u) << 2u) | ((b & 0xCCCCCCCCu) >> 2u);
    b = ((b & 0x0F0F0F0Fu) << 4u) | ((b & 0xF0F0F0F0u) >> 4u);
    b = ((b & 0x00FF00FFu) << 8u) | ((b & 0xFF00FF00u) >> 8u);
    return vec2(float(i) / float(SAMPLES), float(b) * 2.3283064365386963e-10);
}

vec3 ImportanceSampleGGX(vec2 xi, vec3 n, float r) {
    float a = r * r;
    float phi = 2.0 * PI * xi.x;
    float cosTheta = sqrt((1.0 - xi.y) / (1.0 + (a * a - 1.0) * xi.y));
    float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
    vec3 h = vec3(cos(phi) * sinTheta, sin(phi) * sinTheta, cosTheta);
    vec3 up = abs(n.z) < 0.999 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
    vec3 tx = normalize(cross(up, n));
    vec3 ty = cross(n, tx);
    return normalize(tx * h.x + ty * h.y + n * h.z);
}

void main() {
    vec4 p = faceInverse * vec4(vClip, 1.0, 1.0);
    vec3 n = normalize(p.xyz / p.w);
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (uint i = 0u; i < SAMPLES; ++i) {
        vec3 h = ImportanceSampleGGX(Hammersley(i), n, roughness);
        vec3 l = normalize(2.0 * dot(n, h) * h - n);
        float nl = max(dot(n, l), 0.0);
        if (nl > 0.0) {
            sum += texture(environmentMap, l).rgb * nl;
            weight += nl;
        }
    }
    outColor = vec4(weight > 0.0 ? sum / weight : texture(environmentMap, n).rgb, 1.0);
}
