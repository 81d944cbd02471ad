// Environment bake, BRDF lookup table: the split-sum scale and bias of the GGX
// specular term for n.v (x) and roughness (y), in red and green.
precision highp float;
in vec2 vUV;
out vec4 outColor;
const float PI = 3.14159265359;
const uint SAMPLES = 128u;

vec2 Hammersley(uint i) {
    uint b = i;
    b = (b << 16u) | (b >> 16u);
    b = ((b & 0x55555555u) << 1u) | ((b & 0xAAAAAAAAu) >> 1u);
    b = ((b & 0x33333333u) << 2u) | ((b & 0xCCCCCCCCu) >> 2u);
    b = ((b & 0x0F0F0F0Fu) << 4u) | ((b & 0xF0F0F0F0u) >> 4u);
    b = ((b & 0x00FF00FFu) << 8u) | ((b & 0xFF00FF00u) >> 8u);
    return vec2(float(i) / float(SAMPLES), float(b) * 2.3283064365386963e-10);
}

float GeometrySchlickGGX(float nv, float r) {
    float k = (r * r) / 2.0;
    return nv / (nv * (1.0 - k) + k);
}

void main() {
    float nv = max(vUV.x, 1e-4);
    float r = vUV.y;
    vec3 v = vec3(sqrt(1.0 - nv * nv), 0.0, nv);
    float a = 0.0;
    float b = 0.0;
    float alpha = r * r;
    for (uint i = 0u; i < SAMPLES; ++i) {
        vec2 xi = Hammersley(i);
        float phi = 2.0 * PI * xi.x;
        float cosTheta = sqrt((1.0 - xi.y) / (1.0 + (alpha * alpha - 1.0) * xi.y));
        float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
        vec3 h = vec3(cos(phi) * sinTheta, sin(phi) * sinTheta, cosTheta);
        vec3 l = normalize(2.0 * dot(v, h) * h - v);
        float nl = max(l.z, 0.0);
        float nh = max(h.z, 0.0);
        float vh = max(dot(v, h), 0.0);
        if (nl > 0.0) {
            float g = GeometrySchlickGGX(nv, r) * GeometrySchlickGGX(nl, r);
            float gv = g * vh / (nh * nv);
            float fc = pow(1.0 - vh, 5.0);
            a += (1.0 - fc) * gv;
            b += fc * gv;
        }
    }
    outColor = vec4(a / float(SAMPLES), b / float(SAMPLES), 0.0, 1.0);
}
