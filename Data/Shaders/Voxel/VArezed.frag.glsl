// Voxel render atoms, fragment stage: the quad's texel of the atom's pool texture
// (colour pools: RGBA8888 or DXT1 with punch-through alpha, read without filtering).
// A clip sphere with a radius above 0 keeps only what lies inside it (metres).
// No #version: the back end puts its header in front of every source.
precision highp float;
in vec2 vTexel;
in vec3 vWorld;
in vec3 vData;
uniform sampler2D VArezedTex;
uniform vec4 cs_wc_xyzr;
out vec4 outColor;
void main() {
    if (cs_wc_xyzr.w > 0.0 && distance(vWorld, cs_wc_xyzr.xyz) > cs_wc_xyzr.w)
        discard;
    vec4 c = texture(VArezedTex, vTexel / vec2(textureSize(VArezedTex, 0)));
    if (c.a < 0.5)
        discard;
    outColor = vec4(c.rgb, 1.0);
}
