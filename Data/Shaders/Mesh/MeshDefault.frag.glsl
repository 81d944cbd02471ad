// Default mesh material, fragment stage: the vertex colour under a fixed key light
// (zero normals, as lines carry, are drawn unlit).
in vec4 vColor;
in vec3 vNormal;
in vec2 vTexCoord;
out vec4 outColor;
void main() {
    float len = length(vNormal);
    float light = len > 0.0 ? 0.35 + 0.65 * max(dot(vNormal / len, normalize(vec3(0.4, 0.8, 0.45))), 0.0) : 1.0;
    outColor = vec4(vColor.rgb * light, vColor.a);
}
