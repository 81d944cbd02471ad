#include "a.glsl
