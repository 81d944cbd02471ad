precision highp float;
in vec2 vUv;
out vec4 o_color;
uniform sampler2D tex;
uniform vec4 bbt_color;
void main() {
    o_color = texture(tex, vUv) * bbt_color;
    if (o_color.a < 0.004)
        discard;
}
