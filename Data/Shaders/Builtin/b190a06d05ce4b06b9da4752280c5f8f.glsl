// Include probe: compiles only where shader sources may use #include.
// No #version: the back end puts its header in front of every source.
#extension GL_ARB_shading_language_include : require
void main() {
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
