precision highp float;
in vec4 vColor;
flat in uint vShade;
out vec4 o_color;
void main() {
    vec2 c = gl_PointCoord * 2.0 - 1.0;
    float r2 = dot(c, c);
    if (r2 > 1.0)
        discard;
    float light = vShade != 0u ? sqrt(1.0 - r2) * 0.7 + 0.3 : 1.0;
    o_color = vec4(vColor.rgb * light, vColor.a);
}
