// Voxel render atoms, shadow-map stage: depth only. Texels without coverage
// (punch-through alpha) cast no shadow, as they draw nothing in the colour pass.
// No #version: the back end puts its header in front of every source.
precision highp float;
in vec2 vTexel;
in vec3 vWorld;
in vec3 vData;
flat in vec4 vClip;
uniform sampler2D VArezedTex;
out vec4 outColor;
void main() {
    if (texture(VArezedTex, vTexel / vec2(textureSize(VArezedTex, 0))).a < 0.5)
        discard;
    outColor = vec4(0.0);
}
