// Fragment stage of a full-screen pass. No #version: the back end puts its header first.
precision highp float;
in vec2 uv;
out vec4 o_color;
ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
// Around the mask an outline, over it the highlight; alpha blends them in.
uniform sampler2D cStencilTexture;
uniform vec4 outlineColor;
uniform vec4 highlightColor;
void main() {
    ivec2 hi = textureSize(cStencilTexture, 0) - 1;
    ivec2 p = Pixel();
    float inside = texelFetch(cStencilTexture, p, 0).a;
    float near = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            near = max(near, texelFetch(cStencilTexture, clamp(p + ivec2(x, y), ivec2(0), hi), 0).a);
    float edge = near * (1.0 - inside);
    o_color = edge > 0.0 ? outlineColor : highlightColor * inside;
}
