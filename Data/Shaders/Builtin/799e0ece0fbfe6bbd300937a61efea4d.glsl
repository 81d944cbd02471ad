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
in vec4 vLook;    // corner rounding, bevel, bevel light (a fraction of a turn), reveal mask
in vec4 vReveal;  // reveal amount, melt, glitch, reveal parameter
in vec4 vWarp;    // bend, twist, wave, hollow
in vec4 vCorner;  // the quad corner: x and y 0 or 1
in vec4 vPattern; // pattern kind, scale, angle (a fraction of a turn), reveal edge
in vec3 vGrow;    // how far the corner was pushed out (window units), the time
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

// Text effects. A glyph is seen through its quad: "at" runs from 0 to 1 across the
// quad (top left 0, 0; beyond where the vertex stage pushed the corner out), and the
// field is read in field units (1 the whole range, inside positive).
const float UI_TURN = 6.28318531;
const int UI_BAYER[16] = int[16](0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5);
vec2 gUvOrigin;
mat2 gToTex;

float Hash(vec2 p) {
    vec3 q = fract(vec3(p.xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

float Noise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(Hash(i), Hash(i + vec2(1.0, 0.0)), u.x), mix(Hash(i + vec2(0.0, 1.0)), Hash(i + vec2(1.0, 1.0)), u.x),
               u.y);
}

// The field at a place of the quad; outside the quad the glyph is not.
float FieldAt(vec2 at) {
    if (any(lessThan(at, vec2(0.0))) || any(greaterThan(at, vec2(1.0))))
        return -0.5;
    return Median(textureLod(UI_TEXTURE, gUvOrigin + gToTex * at, 0.0).rgb) - 0.5;
}

mat2 Turn(float angle) {
    float s = sin(angle), c = cos(angle);
    return mat2(c, s, -s, c);
}

void main() {
    vec2 pixelSize = fwidth(vPixel);
    float pixel = max(max(pixelSize.x, pixelSize.y), 1e-4);
    vec2 texelStep = fwidth(vTexCoord);
    // How the quad's place, corner and texture run over the screen: taken by every
    // fragment, the effects find their glyph's frame from them.
    vec2 base = vPixel - vGrow.xy;
    mat2 dBase = mat2(dFdx(base), dFdy(base));
    mat2 dCorner = mat2(dFdx(vCorner.xy), dFdy(vCorner.xy));
    mat2 dTex = mat2(dFdx(vTexCoord), dFdy(vTexCoord));
    mat2 dPixel = mat2(dFdx(vPixel), dFdy(vPixel));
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
        float field = Median(t.rgb) - 0.5;
        // The effects' glyph frame (a quad of no extent has none).
        bool effects = vLook.x > 0.0 || vLook.y > 0.0 || vReveal.x > 0.0 || vReveal.y > 0.0 || vReveal.z > 0.0 ||
                       vWarp.x > 0.0 || vWarp.y > 0.0 || vPattern.x > 0.0;
        effects = effects && abs(determinant(dBase) * determinant(dCorner)) > 1e-12;
        vec2 at = vec2(0.0), s = vec2(0.0), size = vec2(1.0), texel = vec2(0.0);
        if (effects) {
            mat2 toCorner = dCorner * inverse(dBase);
            mat2 cornerToWindow = inverse(toCorner);
            gToTex = dTex * inverse(dCorner);
            gUvOrigin = vTexCoord - gToTex * vCorner.xy;
            at = vCorner.xy + toCorner * vGrow.xy;
            size = max(vec2(length(cornerToWindow[0]), length(cornerToWindow[1])), vec2(1e-3));
            vec2 centre = base + cornerToWindow * (vec2(0.5) - vCorner.xy);
            // One atlas texel in quad units; the range on screen from how the texture
            // runs over the screen where the quad was not pushed out.
            vec2 atlas = vec2(textureSize(UI_TEXTURE, 0));
            texel = vec2(1.0) / max(vec2(length(gToTex[0] * atlas), length(gToTex[1] * atlas)), vec2(1e-3));
            mat2 texPerScreen = dTex * inverse(dBase) * dPixel;
            vec2 rate = abs(texPerScreen[0]) + abs(texPerScreen[1]);
            screenRange = max(0.5 * dot(unitRange, vec2(1.0) / max(rate, vec2(1e-6))), 1.0);

            s = at;
            // Glitch: horizontal slices of the line slide sideways, a new set four
            // times a second.
            if (vReveal.z > 0.0) {
                float band = floor(vPixel.y / max(floor(size.y * 0.2 + 0.5), 2.0));
                float moment = floor(vGrow.z * 4.0);
                if (Hash(vec2(band, moment)) > 0.5) {
                    float shift = (Hash(vec2(band * 1.37 + 5.0, moment + 11.0)) * 2.0 - 1.0) * vReveal.z *
                                  min(8.0, 0.2 * size.y);
                    s.x -= shift / size.x;
                }
            }
            // Melt: the lower part runs down in drips of different lengths.
            if (vReveal.y > 0.0) {
                float n = Noise(vec2(vPixel.x / max(size.x * 0.18, 2.0), 3.5));
                float drip = vReveal.y * min(0.55 * size.y, 28.0) * (0.15 + 0.85 * n * n) / size.y;
                s.y -= drip * smoothstep(0.1, 1.0, s.y);
            }
            // Bend: each glyph arches, its middle lifted.
            if (vWarp.x > 0.0) {
                float lift = vWarp.x * min(0.25 * size.y, 12.0) / size.y;
                float across = 2.0 * s.x - 1.0;
                s.y += lift * (1.0 - across * across);
            }
            // Twist: each glyph turns about its centre, the angle running along the
            // line like a twisted ribbon (at most 0.7 radians).
            if (vWarp.y > 0.0) {
                float angle = vWarp.y * 0.7 * sin(centre.x * 0.08);
                s = (Turn(-angle) * ((s - 0.5) * size)) / size + 0.5;
            }
            field = FieldAt(s);
            // Corner rounding: near the outline the field averaged over a ring round
            // the point, which rounds the outline's corners by about the ring's
            // radius (at most half the field range). Deeper inside the field is
            // kept: fonts whose outlines overlap leave ridges in the interior there.
            if (vLook.x > 0.0) {
                float radius = vLook.x * 0.5 * range; // texels
                vec2 r = radius * texel;
                float sum = field;
                for (int i = 0; i < 8; ++i) {
                    float turn = float(i) * (UI_TURN / 8.0);
                    sum += FieldAt(s + vec2(cos(turn), sin(turn)) * r);
                }
                float deep = radius / (2.0 * range); // the radius in field units
                field = mix(sum / 9.0, field, smoothstep(0.5 * deep, deep, field));
            }
        }
        float inside = (field + dilation) * screenRange;
        float soft = softness * screenRange;
        float a = clamp((inside + 0.5 + soft) / (1.0 + 2.0 * soft), 0.0, 1.0);
        if (vWarp.w > 0.0) {
            // Hollow: only a tube along the edge, from the whole glyph (just above 0)
            // to a twentieth of the field's range (1), measured in the field so that
            // small text empties too.
            float tube = mix(0.5 + 0.5 / screenRange, 0.05, vWarp.w);
            a *= clamp((tube - field - dilation) * screenRange + 0.5, 0.0, 1.0);
        }
        if (effects) {
            float depth = field + dilation; // field units, 0 on the outline
            // Bevel: a rim inside the outline, as wide as bevel says (at most half the
            // range), lit from the bevel light's direction: 0 the right, a quarter
            // turn the top.
            if (vLook.y > 0.0) {
                vec2 g = vec2(FieldAt(s + vec2(texel.x, 0.0)) - FieldAt(s - vec2(texel.x, 0.0)),
                              FieldAt(s + vec2(0.0, texel.y)) - FieldAt(s - vec2(0.0, texel.y)));
                float light = vLook.z * UI_TURN;
                vec2 toLight = vec2(cos(light), -sin(light));
                vec2 outward = -g / max(length(g), 1e-6);
                float rim = 1.0 - smoothstep(0.0, vLook.y * 0.5, depth);
                float shade = dot(outward, toLight) * rim * 0.6;
                c.rgb = shade > 0.0 ? mix(c.rgb, vec3(1.0), shade) : c.rgb * (1.0 + shade);
            }
            // Reveal: the glyph shows where its mask is below the amount, over a soft
            // edge as wide as the edge value. Masks: 1 noise (the parameter sets the
            // grain), 2 linear (the parameter is the direction: a half turn sweeps
            // from the left), 3 radial (the parameter is the centre's height).
            int mask = int(vLook.w * 255.0 + 0.5);
            if (vReveal.x > 0.0 && mask >= 1 && mask <= 3) {
                float m;
                if (mask == 1) {
                    m = Noise(vPixel / mix(2.0, 14.0, vReveal.w));
                } else if (mask == 2) {
                    float angle = (vReveal.w - 0.5) * UI_TURN;
                    vec2 dir = vec2(cos(angle), -sin(angle));
                    m = 0.5 + dot(at - 0.5, dir) / max(abs(dir.x) + abs(dir.y), 1e-3);
                } else {
                    m = length((at - vec2(0.5, vReveal.w)) * size) / max(0.5 * length(size), 1e-3);
                }
                m = clamp(m, 0.0, 1.0);
                float edge = max(vPattern.w * 0.5, 0.01);
                float threshold = vReveal.x * (1.0 + edge);
                a *= smoothstep(0.0, 1.0, clamp((threshold - m) / edge, 0.0, 1.0));
            }
            // Patterns over the fill: 1 halftone dots (larger deeper inside), 2 an
            // ordered dither fading down the glyph, 3 contour lines along the
            // outline. The scale sets the cell (3 to 14 units) or the line spacing,
            // the angle turns the screen of dots and cells.
            int kind = int(vPattern.x * 255.0 + 0.5);
            if (kind >= 1 && kind <= 3) {
                float cell = mix(3.0, 14.0, vPattern.y);
                vec2 q = Turn(vPattern.z * UI_TURN) * vPixel / cell;
                if (kind == 1) {
                    float tone = mix(0.3, 1.0, clamp(depth * 2.5, 0.0, 1.0));
                    float dist = length(fract(q) - 0.5);
                    a *= clamp((0.62 * sqrt(tone) - dist) * cell / pixel + 0.5, 0.0, 1.0);
                } else if (kind == 2) {
                    vec2 cellAt = mod(floor(q), 4.0);
                    float limit = (float(UI_BAYER[int(cellAt.y) * 4 + int(cellAt.x)]) + 0.5) / 16.0;
                    a *= step(limit, 1.0 - 0.85 * clamp(at.y, 0.0, 1.0));
                } else {
                    float spacing = mix(0.8, 2.0, vPattern.y); // atlas texels
                    float perTexel = screenRange / range;     // window pixels an atlas texel
                    float fromLine = abs(fract(depth * range / spacing + 0.5) - 0.5) * spacing * perTexel;
                    a *= clamp(0.35 * spacing * perTexel - fromLine + 0.5, 0.0, 1.0);
                }
            }
        }
        c.a *= a;
    } else {
        c *= t;
    }
    c.a *= ClipCoverage(vPixel, pixel);
    o_color = c;
}
