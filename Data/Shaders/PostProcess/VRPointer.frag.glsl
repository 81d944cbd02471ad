precision highp float;
in vec2 vUv;
out vec4 o_color;
void main() {
    float edge = 1.0 - abs(vUv.x * 2.0 - 1.0);
    o_color = vec4(0.4, 0.8, 1.0, edge * (1.0 - vUv.y));
}
