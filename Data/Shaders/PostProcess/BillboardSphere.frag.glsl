precision highp float;
in vec2 vCorner;
in vec4 vColor;
flat in uint vShade;
out vec4 o_color;
void main() {
    float r2 = dot(vCorner, vCorner);
    if (r2 > 1.0)
        discard;
    float light = vShade != 0u ? sqrt(1.0 - r2) * 0.7 + 0.3 : 1.0;
    o_color = vec4(vColor.rgb * light, vColor.a);
}
