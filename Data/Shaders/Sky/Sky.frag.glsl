precision highp float;
// Sky pass, fragment stage: the cube map (cross-faded with the next one while the sun
// moves), tinted and exposed.
in vec3 vDir;
uniform samplerCube skyboxTex;
uniform samplerCube skyboxTexB;
uniform vec4 uVsBlend;
uniform vec4 uVsSun;
uniform vec4 skyTintExposure;
out vec4 outColor;
void main() {
    vec3 d = normalize(vDir);
    vec3 a = texture(skyboxTex, d).rgb;
    vec3 b = texture(skyboxTexB, d).rgb;
    vec3 sky = mix(a, b, clamp(uVsBlend.x, 0.0, 1.0));
    // Before the first bake (uVsSun.w = 0) a plain gradient stands in.
    vec3 gradient = mix(vec3(0.55, 0.6, 0.65), vec3(0.25, 0.45, 0.8), clamp(d.y, 0.0, 1.0));
    sky = mix(gradient, sky, uVsSun.w);
    outColor = vec4(sky * skyTintExposure.rgb * skyTintExposure.w, 1.0);
}
