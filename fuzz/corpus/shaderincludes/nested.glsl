void main() {}
#include "b.glsl"
#include <common.glsl>
ÿx
#include "c.glsl" // t
ÿ#include "b.glsl"
