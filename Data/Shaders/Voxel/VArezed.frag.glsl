// Voxel render atoms, fragment stage: the quad's texel of the atom's pool texture
// (colour pools: RGBA8888 or DXT1 with punch-through alpha, read without filtering).
// A clip sphere with a radius above 0 keeps only what lies inside it (metres).
// No #version: the back end puts its header in front of every source.
precision highp float;
in vec2 vTexel;
in vec3 vWorld;
in vec3 vData;
flat in vec4 vClip;
uniform sampler2D VArezedTex;
out vec4 outColor;
void main() {
    if (vClip.w > 0.0 && distance(vWorld, vClip.xyz) > vClip.w)
        discard;
    vec4 c = texture(VArezedTex, vTexel / vec2(textureSize(VArezedTex, 0)));
    if (c.a < 0.5)
        discard;
    outColor = vec4(c.rgb, 1.0);
}
