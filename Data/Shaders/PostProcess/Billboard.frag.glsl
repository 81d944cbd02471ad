precision highp float;
in vec2 vUv;
in vec4 vColor;
out vec4 o_color;
uniform sampler2D atlas;
void main() {
    vec4 t = texture(atlas, vUv);
    o_color = t * vColor;
    if (o_color.a < 0.004)
        discard;
}
