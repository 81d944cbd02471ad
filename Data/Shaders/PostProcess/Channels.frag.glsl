// Channel layers composited with their opacities, front layer first.
precision highp float;
in vec2 vTexCoord;
out vec4 o_color;
uniform sampler2DArray c_colorChannels;
uniform sampler2DArray c_depthChannels;
uniform vec4 c_alphas[2];
uniform int c_channelCount;
void main() {
    vec3 rgb = vec3(0.0);
    float left = 1.0;
    for (int i = 0; i < 8 && i < c_channelCount; ++i) {
        float a = c_alphas[i / 4][i % 4];
        vec4 c = texture(c_colorChannels, vec3(vTexCoord, float(i)));
        float depth = texture(c_depthChannels, vec3(vTexCoord, float(i))).r;
        float w = depth < 1.0 ? a : 0.0;
        rgb += c.rgb * w * left;
        left *= 1.0 - w;
    }
    o_color = vec4(rgb, 1.0);
}
