precision highp float;
out vec4 o_color;
uniform vec4 line_color;
void main() { o_color = line_color; }
