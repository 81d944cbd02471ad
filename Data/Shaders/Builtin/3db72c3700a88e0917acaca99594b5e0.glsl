// Environment bake, irradiance: the cosine-weighted integral of the sky over the
// hemisphere around the texel's direction (diffuse light of a surface facing it).
precision highp float;
in vec2 vClip;
uniform samplerCube environmentMap;
uniform mat4 faceInverse;
out vec4 outColor;
const float PI = 3.14159265359;
void main() {
    vec4 p = faceInverse * vec4(vClip, 1.0, 1.0);
    vec3 n = normalize(p.xyz / p.w);
    vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 right = normalize(cross(up, n));
    up = cross(n, right);
    vec3 sum = vec3(0.0);
    float count = 0.0;
    for (int i = 0; i < 24; ++i) {
        float phi = (float(i) + 0.5) * (2.0 * PI / 24.0);
        for (int j = 0; j < 8; ++j) {
            float theta = (float(j) + 0.5) * (0.5 * PI / 8.0);
            vec3 t = vec3(sin(theta) * cos(phi), sin(theta) * sin(phi), cos(theta));
            vec3 d = t.x * right + t.y * up + t.z * n;
            sum += texture(environmentMap, d).rgb * cos(theta) * sin(theta);
            count += 1.0;
        }
    }
    outColor = vec4(PI * sum / count, 1.0);
}
