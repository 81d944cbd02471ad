// Debug lines, fragment stage: the colour interpolated between the line's ends, unlit.
in vec4 vColor;
out vec4 outColor;
void main() {
    outColor = vColor;
}
