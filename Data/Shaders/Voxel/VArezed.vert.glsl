// Voxel render atoms, vertex stage: every instance is one 8-byte gelm of the
// geometry-element buffer, drawn as a 4-vertex strip (a face quad of the atom's cell
// grid). The gelm's words hold:
//   word 0: cell x, y, z (6 bits each, bits 0-17), quad width - 1 (bits 19-23),
//           orientation (bits 24-25: 0 faces z, 1 faces y, 2 faces x), far side (bit 26);
//   word 1: atlas texel column u (bits 0-12) and row v (bits 13-25) of the quad's
//           texel rectangle in the pool texture, quad height - 1 (bits 26-30).
// The atom's low corner and level come in ratom_lo_dc_sdp (world units, a level-L
// atom spans 2^L units in 64 cells); h_model is its data-to-world matrix, so
// positions are built in world units and the system matrices do the rest.
// Everything that differs from atom to atom lives in one per-object block: a batched
// draw carries one copy of it per draw range (one range per atom), so many atoms go
// out in one draw. Values outside the block are shared by all ranges of a draw.
// No #version: the back end puts its header in front of every source.
in uvec2 v_texCoord0;
layout(std140) uniform VArezedAtomObjectDraw {
    mat4 h_modelViewProjPersp;
    mat4 h_model;
    ivec4 ratom_lo_dc_sdp;
    vec4 cs_wc_xyzr;
};
// The texel position inside the pool texture (the fragment stage divides by its size).
out vec2 vTexel;
// World position in metres (clip sphere and intersection shapes).
out vec3 vWorld;
// World units (data coordinates) of the same point.
out vec3 vData;
// The atom's clip sphere, handed on so the fragment stages need no block of their own.
flat out vec4 vClip;
void main() {
    uint w0 = v_texCoord0.x;
    uint w1 = v_texCoord0.y;
    int orientation = int((w0 >> 24) & 3u);
    float side = float((w0 >> 26) & 1u);
    float width = float(((w0 >> 19) & 31u) + 1u);
    float height = float(((w1 >> 26) & 31u) + 1u);
    vec2 texel = vec2(float(w1 & 8191u), float((w1 >> 13) & 8191u));
    float cell = exp2(float(ratom_lo_dc_sdp.w)) / 64.0;
    vec3 origin = vec3(ratom_lo_dc_sdp.xyz) +
                  cell * vec3(float(w0 & 63u), float((w0 >> 6) & 63u), float((w0 >> 12) & 63u));
    vec3 normal = orientation == 0 ? vec3(0.0, 0.0, 1.0) : (orientation == 1 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0));
    vec3 widthAxis = orientation == 0 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 0.0, 1.0);
    vec3 heightAxis = orientation == 1 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
    // Strip order: (0, 0), (1, 0), (0, 1), (1, 1).
    float i = float(gl_VertexID & 1);
    float j = float(gl_VertexID >> 1);
    vec3 p = origin + normal * side * cell + widthAxis * (i * width * cell) + heightAxis * (j * height * cell);
    // One texel per cell: the quad's texel rectangle is width x height texels.
    vTexel = texel + vec2(i * width, j * height);
    vData = p;
    vClip = cs_wc_xyzr;
    vWorld = (h_model * vec4(p, 1.0)).xyz;
    gl_Position = h_modelViewProjPersp * vec4(p, 1.0);
}
