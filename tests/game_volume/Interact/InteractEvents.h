#pragma once
// Clients' interaction events for the executor tests: a ray straight down from 40
// units above (x, z), 100 long, with the tool, the radius pair and the stroke.
#include <cstdint>

#include "game_volume/kqVolumeInteractExec.h"

namespace interact_test {

inline yq::volume::ClientInteractEvent Down(float x, float z, int tool, float r0, std::uint32_t stroke = 1,
                                            int prevTool = -1) {
  yq::volume::ClientInteractEvent e;
  e.origin[0] = x, e.origin[1] = 40, e.origin[2] = z;
  e.dir[0] = 0, e.dir[1] = -1, e.dir[2] = 0;
  e.length = 100;
  e.toolId = std::int16_t(tool);
  e.prevToolId = std::int16_t(prevTool < 0 ? tool : prevTool);
  e.strokeId = stroke;
  e.r[0] = e.r[1] = r0;
  e.colour[0] = 1, e.colour[1] = 0, e.colour[2] = 0, e.colour[3] = 1;
  return e;
}

}  // namespace interact_test
