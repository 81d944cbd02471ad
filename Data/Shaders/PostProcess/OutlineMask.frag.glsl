// Fragment stage of a full-screen pass. No #version: the back end puts its header first.
precision highp float;
in vec2 uv;
out vec4 o_color;
ivec2 Pixel() { return ivec2(gl_FragCoord.xy); }
// The outline mask: the mask colour where the stencil marks outlined geometry.
uniform vec4 color;
void main() { o_color = color; }
