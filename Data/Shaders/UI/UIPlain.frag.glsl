// UI windows, fragment stage of the plain material: the vertex colour times the
// texture, through the quad's rounded clip shapes and outside its hole. Glyphs of
// the UI atlas go to the glyph material, whose fragment stage also draws their
// distance fields.
// No #version: the back end puts its header in front of every source.
//
// The clip record is 21 four-float values: (count, 0, 0, 0), four shapes of four
// values each (centre and half extents, radii along x, radii along y, corner
// shape factors, corners in the order top-left, top-right, bottom-right,
// bottom-left) and the hole in the same form (no hole: no extent). A UI material
// reads it as "uiClipData".
// Everything from UI_MAX_CLIPS on is the stock tail the program recognises by its
// digest: keep it free of includes, and change it only together with the build.
precision highp float;
uniform sampler2D tex;
uniform vec4 uiClipData[21];
vec4 UiClip(int i) { return uiClipData[i]; }
#define UI_TEXTURE tex
#define UI_MAX_CLIPS 4
in vec2 vPixel;
in vec2 vTexCoord;
in vec4 vColor;
out vec4 o_color;

// Signed distance (window units, negative inside) of p to a shape with rounded,
// bevelled or scooped corners: the corner arc is the superellipse of exponent
// 2^k inside the corner's radii.
float ShapeDistance(vec2 p, vec4 rect, vec4 rx, vec4 ry, vec4 k) {
    vec2 q = p - rect.xy;
    int corner = q.y < 0.0 ? (q.x < 0.0 ? 0 : 1) : (q.x < 0.0 ? 3 : 2);
    vec2 r = vec2(rx[corner], ry[corner]);
    vec2 halfSize = rect.zw;
    vec2 a = abs(q);
    vec2 box = a - halfSize;
    float boxDistance = max(box.x, box.y);
    if (r.x <= 0.0 || r.y <= 0.0)
        return boxDistance;
    vec2 d = a - (halfSize - r);
    if (d.x <= 0.0 || d.y <= 0.0)
        return boxDistance;
    float n = exp2(clamp(k[corner], -8.0, 8.0));
    vec2 u = d / r;
    float f = pow(u.x, n) + pow(u.y, n);
    return (pow(f, 1.0 / n) - 1.0) * min(r.x, r.y);
}

float Coverage(float distance, float pixel) { return clamp(0.5 - distance / pixel, 0.0, 1.0); }

float ClipCoverage(vec2 p, float pixel) {
    float c = 1.0;
    int count = int(UiClip(0).x + 0.5);
    for (int i = 0; i < UI_MAX_CLIPS; ++i) {
        if (i >= count)
            break;
        int b = 1 + 4 * i;
        c *= Coverage(ShapeDistance(p, UiClip(b), UiClip(b + 1), UiClip(b + 2), UiClip(b + 3)), pixel);
    }
    vec4 hole = UiClip(17);
    if (hole.z > 0.0 && hole.w > 0.0)
        c *= 1.0 - Coverage(ShapeDistance(p, hole, UiClip(18), UiClip(19), UiClip(20)), pixel);
    return c;
}

void main() {
    vec2 pixelSize = fwidth(vPixel);
    float pixel = max(max(pixelSize.x, pixelSize.y), 1e-4);
    vec4 c = vColor * texture(UI_TEXTURE, vTexCoord);
    c.a *= ClipCoverage(vPixel, pixel);
    o_color = c;
}
