// Voxel render atoms with the intersection shapes: what lies inside the intersection
// sphere (centre and radius in world units) or box (intersectionBoxTM takes world
// units into the box's frame, where it spans intersectionBoxMin..Max) is tinted by
// intersectionTint.rgb; the rest keeps its colour scaled by intersectionTint.a, so a
// tint alpha below 1 dims everything but the shapes.
// No #version: the back end puts its header in front of every source.
precision highp float;
in vec2 vTexel;
in vec3 vWorld;
in vec3 vData;
flat in vec4 vClip;
uniform sampler2D VArezedTex;
uniform vec4 intersectionTint;
uniform vec4 intersectionSphere;
uniform vec3 intersectionBoxMin;
uniform vec3 intersectionBoxMax;
uniform mat4 intersectionBoxTM;
out vec4 outColor;
void main() {
    if (vClip.w > 0.0 && distance(vWorld, vClip.xyz) > vClip.w)
        discard;
    vec4 c = texture(VArezedTex, vTexel / vec2(textureSize(VArezedTex, 0)));
    if (c.a < 0.5)
        discard;
    bool inSphere = intersectionSphere.w > 0.0 && distance(vData, intersectionSphere.xyz) <= intersectionSphere.w;
    vec3 b = (intersectionBoxTM * vec4(vData, 1.0)).xyz;
    bool inBox = intersectionBoxMin.x <= intersectionBoxMax.x && all(greaterThanEqual(b, intersectionBoxMin)) &&
                 all(lessThanEqual(b, intersectionBoxMax));
    vec3 rgb = (inSphere || inBox) ? c.rgb * clamp(intersectionTint.rgb, 0.0, 8.0) : c.rgb * clamp(intersectionTint.a, 0.0, 1.0);
    outColor = vec4(min(rgb, vec3(1.0)), 1.0);
}
