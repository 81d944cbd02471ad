// Command-UI fragment shader: the vertex colour times the bound texture, inside
// the range's clip rectangles and outside its hole.
// uiClipMeta: x = clip rectangles in use (0 to 4), y = opacity (0 keeps 1),
// z = hole on; each rectangle is the first column of its matrix as
// (x0, y0, x1, y1) in window pixels. effectTime.x is the window's time; nothing
// animates with it yet beyond a trace.
// No #version: the back end puts its header in front of every source.
precision highp float;
in vec2 vTexCoord;
in vec4 vColor;
uniform sampler2D uiTexture;
// The window's values arrive in one block, laid out as the pass fills it: the
// transform, the range's clip values, then the time.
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
out vec4 outColor;
bool InRect(vec2 p, vec4 r) { return p.x >= r.x && p.y >= r.y && p.x < r.z && p.y < r.w; }
void main() {
    vec2 p = gl_FragCoord.xy;
    bool inside = true;
    if (uiClipMeta.x > 0.5)
        inside = inside && InRect(p, uiClip0[0]);
    if (uiClipMeta.x > 1.5)
        inside = inside && InRect(p, uiClip1[0]);
    if (uiClipMeta.x > 2.5)
        inside = inside && InRect(p, uiClip2[0]);
    if (uiClipMeta.x > 3.5)
        inside = inside && InRect(p, uiClip3[0]);
    if (uiClipMeta.z > 0.5 && InRect(p, uiClipHole[0]))
        inside = false;
    if (!inside)
        discard;
    vec4 c = vColor * texture(uiTexture, vTexCoord);
    c.a *= uiClipMeta.y > 0.0 ? clamp(uiClipMeta.y, 0.0, 1.0) : 1.0;
    c.rgb *= 1.0 + 0.0001 * sin(effectTime.x);
    outColor = c;
}
