# The floors of the project's libraries. A library links only libraries of a lower
# floor (and outside code): the foundation never stands on what is built on it, and
# static libraries link in one pass without repeated cyclic pairs. When something
# lower needs a piece of a higher library, the piece moves down to the lowest library
# that owns its meaning, or the higher library hands it in at start-up.
#
# yq_check_levels(), called once every library is declared, fails the configure step
# on a link that climbs and on a library that has no floor here.

include_guard(GLOBAL)

set(YQ_LEVELS
  "Core          0"
  "kq_t          1"
  "Database      2"
  "kqImport2D    2"
  "kqImport3D    2"
  "kqPhys        3"
  "Network       2"
  "Render        2"
  "MUI           3"
  "Audio         7"
  "kqRendScene   4"
  "game_core     5"
  "game_volume   6"
  "Scene         6"
  "StudioRender  7"
  "StudioKorvane 8"
  "StudioClient  8"
  "StudioServer  9"
  "StudioApp     10"
)

function(yq_check_levels)
  foreach(row IN LISTS YQ_LEVELS)
    string(REGEX MATCH "^([A-Za-z0-9_]+) +([0-9]+)$" _ "${row}")
    set(level_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endforeach()
  get_property(libs GLOBAL PROPERTY YQ_LIBRARIES)
  set(faults "")
  foreach(lib IN LISTS libs)
    if(NOT DEFINED level_${lib})
      list(APPEND faults "${lib} has no floor in cmake/YQLevels.cmake")
      continue()
    endif()
    get_target_property(direct ${lib} LINK_LIBRARIES)
    get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
    set(links "")
    foreach(item IN LISTS direct iface)
      # Static libraries pass private links on as $<LINK_ONLY:target>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(DEFINED level_${item} AND NOT item STREQUAL lib)
        list(APPEND links ${item})
      elseif(item STREQUAL lib)
        list(APPEND faults "${lib} links itself")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES links)
    foreach(dep IN LISTS links)
      if(NOT level_${dep} LESS level_${lib})
        list(APPEND faults
          "${lib} (floor ${level_${lib}}) links ${dep} (floor ${level_${dep}}), which is not below it")
      endif()
    endforeach()
  endforeach()
  if(faults)
    list(REMOVE_DUPLICATES faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Library floors (cmake/YQLevels.cmake):\n  ${text}")
  endif()
endfunction()
