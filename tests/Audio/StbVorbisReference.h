#pragma once
#pragma GCC system_header
// The system's stb_vorbis compiled a second time, for one test source only, under the
// names that source gives it (a system header: its own warnings are not the tests').

#include <assert.h>
#include <limits.h>
#include <malloc.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <stb/stb_vorbis.h>
