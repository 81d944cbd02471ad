precision highp float;
// Procedural sky bake, fragment stage: single-scattering sky (Rayleigh and Mie terms,
// sun disc) with a soft cloud layer. Every slice of a face draws the whole face: the
// slicing spreads the work of costly looks over frames only in materials that cut by
// uVsBake (this one is cheap enough to draw a face at once).
in vec3 vDir;
uniform vec3 uSunPos;
uniform vec4 params;           // cloud scale, cloud offset, cloud slope, day
uniform vec4 RayleighMieCoeff; // Rayleigh rgb, Mie
uniform vec4 uVsLookA;
uniform vec4 uVsLookB;
uniform vec4 uVsBake;
out vec4 outColor;
float hash(vec3 p) { return fract(sin(dot(p, vec3(12.9898, 78.233, 37.719))) * 43758.5453); }
float noise(vec3 p) {
    vec3 i = floor(p), f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(mix(hash(i), hash(i + vec3(1, 0, 0)), f.x), mix(hash(i + vec3(0, 1, 0)), hash(i + vec3(1, 1, 0)), f.x), f.y),
               mix(mix(hash(i + vec3(0, 0, 1)), hash(i + vec3(1, 0, 1)), f.x), mix(hash(i + vec3(0, 1, 1)), hash(i + vec3(1, 1, 1)), f.x), f.y), f.z);
}
void main() {
    vec3 d = normalize(vDir);
    vec3 sun = normalize(uSunPos);
    float mu = dot(d, sun);
    vec3 rayleigh = RayleighMieCoeff.rgb * 1.0e5 * (0.75 * (1.0 + mu * mu));
    float g = 0.76;
    float mie = RayleighMieCoeff.a * 1.0e4 * (1.0 - g * g) / pow(1.0 + g * g - 2.0 * g * mu, 1.5);
    float h = max(d.y, 0.0);
    vec3 sky = (rayleigh + vec3(mie)) * exp(-h * 1.5) * max(params.w, 0.02);
    sky += vec3(1.0, 0.95, 0.85) * smoothstep(0.9995, 0.9999, mu) * max(params.w, 0.0) * 20.0;
    float cloud = clamp((noise(d / max(d.y, 0.05) * params.x * 10.0) + params.y) * params.z, 0.0, 1.0) * step(0.0, d.y);
    sky = mix(sky, vec3(max(params.w, 0.05)) * (0.8 + 0.2 * uVsLookA.x), cloud * (1.0 - uVsLookB.x));
    sky *= 1.0 + uVsLookA.w;
    outColor = vec4(sky, 1.0);
}
