// The batched UI window pass, fragment stage: the glyph material's fragment stage
// (Shaders/UI/UIGlyph.frag.glsl) reading the range's clip record from the pass's
// value block. The tail, from UI_MAX_CLIPS on, is the stock one: the program draws
// windows in one pass only while it is.
// No #version: the back end puts its header in front of every source.
//
// The clip record is 21 four-float values: (count, 0, 0, 0), four shapes of four
// values each (centre and half extents, radii along x, radii along y, corner
// shape factors, corners in the order top-left, top-right, bottom-right,
// bottom-left) and the hole in the same form (no hole: no extent).
precision highp float;
uniform sampler2D uiTexture;
layout(std140) uniform UiWindowValues {
    mat4 uiTransform;
    vec4 uiClipMeta;
    mat4 uiClip0;
    mat4 uiClip1;
    mat4 uiClip2;
    mat4 uiClip3;
    mat4 uiClipHole;
    vec4 effectTime;
};
vec4 UiClip(int i) {
    if (i == 0)
        return uiClipMeta;
    if (i < 5)
        return uiClip0[i - 1];
    if (i < 9)
        return uiClip1[i - 5];
    if (i < 13)
        return uiClip2[i - 9];
    if (i < 17)
        return uiClip3[i - 13];
    return uiClipHole[i - 17];
}
#define UI_TEXTURE uiTexture
#define UI_MAX_CLIPS 4
in vec2 vPixel;
in vec2 vTexCoord;
in vec4 vColor;
in vec4 vField;
in vec4 vWarp;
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

float Median(vec3 v) { return max(min(v.r, v.g), min(max(v.r, v.g), v.b)); }

void main() {
    vec2 pixelSize = fwidth(vPixel);
    float pixel = max(max(pixelSize.x, pixelSize.y), 1e-4);
    vec2 texelStep = fwidth(vTexCoord);
    vec4 t = texture(UI_TEXTURE, vTexCoord);
    vec4 c = vColor;
    if (vField.w > 0.0) {
        // Field units: 1 is the glyph's whole distance range.
        float range = vField.w * 255.0;
        float dilation = (vField.x * 255.0 - 127.0) / 254.0;
        float softness = vField.y * 255.0 / 254.0;
        vec2 unitRange = vec2(range) / vec2(textureSize(UI_TEXTURE, 0));
        vec2 screenTexels = vec2(1.0) / max(texelStep, vec2(1e-6));
        float screenRange = max(0.5 * dot(unitRange, screenTexels), 1.0);
        float inside = (Median(t.rgb) - 0.5 + dilation) * screenRange;
        float soft = softness * screenRange;
        float a = clamp((inside + 0.5 + soft) / (1.0 + 2.0 * soft), 0.0, 1.0);
        if (vWarp.w > 0.0) {
            // Hollow: only a tube along the edge, thinner as hollow grows.
            float tube = mix(0.5 * screenRange, 1.0, vWarp.w);
            a *= clamp(tube + 0.5 - inside, 0.0, 1.0);
        }
        c.a *= a;
    } else {
        c *= t;
    }
    c.a *= ClipCoverage(vPixel, pixel);
    o_color = c;
}
