#!/usr/bin/env bash
# Builds the fuzz targets under fuzz/ with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in their own build folder and runs each briefly on
# its seed corpus, side by side. A crash, a sanitizer report or a leak fails the script.
#
#   scripts/fuzz.sh                 # the run step takes about YQ_FUZZ_BUDGET seconds
#   YQ_FUZZ_SECONDS=300 scripts/fuzz.sh              # this long per target instead
#   YQ_FUZZ_ONLY="FuzzXml FuzzJson" scripts/fuzz.sh   # only these targets
#   YQ_FUZZ_KEEP=1 scripts/fuzz.sh  # keep the passing targets' binaries too
#   YQ_JOBS=4 scripts/fuzz.sh       # compile and run at most four at once
#   YQ_FUZZ_BUILD_ONLY=1 scripts/fuzz.sh  # build the targets, run none
#
# Only the sources the targets reach are compiled: the closure of the "Core/...",
# "kq_t/...", "kqImport2D/...", "kqImport3D/...", "Database/...", "Network/..." and
# "Scene/..." includes, the application and UI types (with the client and server
# classes), the application's Lua registration order with what it binds (YQ, the
# context, thumbnails), the platform event hand-off and the volume-video store with
# its gelm codecs, each header taking its .cpp along (and the few units named apart).
# The renderer comes whole once any of its headers is reached. A target may also name
# a unit of another module (the program's type registration): that unit comes along,
# and from it again only those modules' includes are followed.
#
# Every object the targets share goes into one shared library, linked once; each
# target links only its own object against it, so 73 targets cost one large link and
# 73 small ones, and their binaries are small.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${YQ_FUZZ_BUILD_DIR:-$root/build-fuzz}"
mkdir -p "$build/obj" "$build/work"
step_start=$(date +%s)

# Parallelism: every core, but no more clang jobs (or fuzzing processes, each allowed
# 2 GiB) than fit in the memory free now, keeping one job's worth spare.
cores=$(nproc)
avail_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
mem_jobs=$(( avail_kb / (2 * 1024 * 1024) - 1 ))
[ "$mem_jobs" -lt 1 ] && mem_jobs=1
jobs="${YQ_JOBS:-$(( cores < mem_jobs ? cores : mem_jobs ))}"
echo "Fuzz: $jobs jobs ($cores cores, $(( avail_kb / 1024 )) MiB free)"

launcher=""
if command -v ccache >/dev/null; then
  launcher="ccache"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  # Three trees (two builds and this one) outgrow ccache's default of 5 GB.
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-30G}"
fi

pkgs="spdlog fmt libzstd sdl2 x11 lua5.4-c++ libcurl libtiff-4 libwebp stb absl_flat_hash_map openal libmpg123"
# The UI library compiles in the digests of the stock UI shaders, which the build
# computes from the shader files (tools/uishaders): made here the same way.
generated="$build/generated"
mkdir -p "$generated/MUI"
digest_tool="$build/yq_uishader_digest"
if [ ! -x "$digest_tool" ] || [ "$root/tools/uishaders/UIShaderDigestGen.cpp" -nt "$digest_tool" ] ||
   [ "$root/src/MUI/UIShaderTail.cpp" -nt "$digest_tool" ] || [ "$root/src/MUI/UIShaderTail.h" -nt "$digest_tool" ]; then
  clang++ -std=c++2b -O1 -I"$root/src" "$root/tools/uishaders/UIShaderDigestGen.cpp" "$root/src/MUI/UIShaderTail.cpp" \
    -o "$digest_tool"
fi
"$digest_tool" "$generated/MUI/UIStockShaderDigests.h" "$root/Data/Shaders/UI/UI.vert.glsl" \
  "$root/Data/Shaders/UI/UIPlain.frag.glsl" "$root/Data/Shaders/UI/UIGlyph.frag.glsl"

# Line tables are all a sanitizer report's stack needs (file and line of each frame);
# full debug info would double the compile and link times. Position-independent code,
# since the shared objects go into one shared library.
opt="${YQ_FUZZ_OPT:--O1}"
cflags="-std=c++2b $opt -gline-tables-only -fPIC -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined \
 -fno-sanitize-recover=undefined -fsanitize-recover=pointer-overflow -I$root/src -I$generated $(pkg-config --cflags $pkgs)"
# glslang (the renderer's shader check) has no pkg-config file on Debian 12.
libs="$(pkg-config --libs $pkgs) -ltinyexr -llodepng -lglslang -lglslang-default-resource-limits -lMachineIndependent \
  -lOSDependent -lGenericCodeGen -lOGLCompiler -lSPIRV -lpthread -ldl"
# Other flags than last time: start the objects afresh.
if [ "$(cat "$build/flags.txt" 2>/dev/null)" != "$cflags" ]; then
  rm -f "$build"/obj/*.o "$build/libyqfuzz.so"
  echo "$cflags" >"$build/flags.txt"
fi

sources="$(python3 - "$root" <<'PY'
import os, re, sys
root = sys.argv[1]
src = os.path.join(root, "src")
inc = re.compile(r'^\s*#\s*include\s+"((?:Core|kq_t|kqPhys|kqImport2D|kqImport3D|Database|Network|Scene)/[^"]+|Render/[^"]+|Studio/App/AppTypes\.h|Studio/App/MCP\.h|Studio/App/Platform(?:Queue|Routing|Requests)\.h|Studio/App/(?:LuaRegStudio|RegisterTypes|YQ|ShellOps|Context|ObjectThumbnails|ScreenshotSlots|ShaderReload|MemoryReportCollect|BuildInfo|BuildSwitches|VoxelInvalidation)\.h|Studio/Client/[^"]+|Studio/Render/[^"]+|game_core/(?:kqStreaming[A-Za-z]*|TrafficStats|InputGeometrySpec|DemoPathSettings|ProjCoreHelpers|ProjCoreIpc|ToolPresets|VehicleMan|EditRegion|InstaEditCache|VolumeLodLayers|ExplosionEdit|InstaEditFlush|ScorchEffect|NoiseCubeMap|LegacyObjectSetup|LegacyVehicleSetup|LegacyObjectMove|LegacyUserControl|LegacyWheelWake|WheelTracks)\.h|game_volume/[^"]+|Studio/Server/(?:Server|ShaderSeeding|LegacyVoxelUpgrade|ClientContext|MUIServerContext|AssetUrlCallbacks|AnalyticsResponse)\.h|MUI/[^"]+|Audio/[^"]+|kqRendScene/(?:VolumeVideo[A-Za-z]*|FractalNoise|RAtom[A-Za-z]+|LProbe[A-Za-z]+|ChOGLTextureTable|TableRandom|ColourPalettes|RAtomChangeDetector/[A-Za-z]+|kqRendVolumeCompiledQuadBuffer/[A-Za-z]+|kqRendYQVV/[A-Za-z]+|kqRendYQVVCDWithVV/[A-Za-z]+|kqRendYQVVMisc/[A-Za-z]+|LegacyScene/[A-Za-z]+|LegacySceneWorld|KqRendVolumeSettings|DebugLines)\.h)"', re.M)
any_inc = re.compile(r'^\s*#\s*include\s+"([A-Za-z_0-9]+/[^"]+)"', re.M)
fuzz_dir = os.path.join(root, "fuzz")
apart = {
    "Core/XNode.h": ["Core/XNodeIO.cpp"],
    "Core/CoreTypeOps.h": ["Core/CoreSharedTypes.cpp"],
    "Core/YQAny.h": ["Core/Script/YQAnyLua.cpp", "Core/Script/YQAnyScriptVars.cpp"],
    "Core/Script/ScriptVars.h": ["Core/Script/ScriptVarsNode.cpp", "Core/Script/ScriptVarsTypes.cpp",
                                 "Core/Script/ScriptVarsLua.cpp", "Core/Script/ScriptVarsLuaReg.cpp"],
    "Scene/SceneTypes.h": ["Scene/SceneLua.cpp", "game_core/PhysicsState.cpp"],
    "kqPhys/KqPhysSpring.h": ["kqPhys/KqPhysStepSprings.cpp"],
    "kqPhys/KqPhysKineticProps.h": ["kq_t/PhysSleepNames.cpp"],
    "kqRendScene/LegacySceneWorld.h": ["kqRendScene/LegacyScene/LegacyCD.cpp"],
    "Scene/Script.h": ["Scene/ScriptRpc.cpp", "Scene/ScriptRecords.cpp", "Scene/ScriptVarsOps.cpp",
                       "Scene/ScriptLua.cpp"],
    "Scene/Component.h": ["Scene/ComponentLua.cpp"],
    "Scene/VoxelData.h": ["Scene/VoxelDataStatic.cpp", "Scene/VoxelDataLua.cpp"],
    "Scene/VoxelApi.h": ["Scene/VoxelApiLua.cpp"],
    "Scene/RigidBody.h": ["Scene/RigidBodyLua.cpp"],
    "Scene/Object.h": ["Scene/ObjectSerialize.cpp", "Scene/ObjectLua.cpp"],
    "Scene/Scene.h": ["Scene/SceneFiles.cpp", "Scene/ScenePhases.cpp", "Scene/ScenePrefabs.cpp",
                      "Scene/SceneRender.cpp", "Scene/SceneMemory.cpp", "Scene/SceneServices.cpp"],
    "Scene/Mesh.h": ["Scene/MeshLua.cpp"],
    "Core/Script/ScriptVarsDetail.h": ["Core/Script/ScriptVarsNode.cpp", "Core/Script/ScriptVarsLua.cpp",
                                       "Core/Script/ScriptVarsLuaReg.cpp", "Core/Script/ScriptVarsTypes.cpp"],
    "Core/UI/Input.h": ["Core/UI/InputLua.cpp"],
    "Core/System/System.h": ["Core/System/SystemProcess.cpp", "Core/System/CodeEditors.cpp"],
    "kqRendScene/VolumeVideoStreams.h": ["kqRendScene/" + n for n in
                                         ("VolumeVideoFile.cpp", "VolumeVideoStateData.cpp", "VolumeVideoWriter.cpp",
                                          "VolumeVideoOutStream.cpp")],
    "kqRendScene/kqRendYQVV/YQVVRenderer.h": ["kqRendScene/kqRendYQVV/" + n for n in
                                              ("VRAMAlloc.cpp", "NodeLoad.cpp", "Invalidate.cpp", "LoadPhase.cpp",
                                               "Scan.cpp", "NodeLod.cpp", "RootParams.cpp", "ClientSlots.cpp",
                                               "RenderFlags.cpp", "NodeMarks.cpp", "EntitySync.cpp",
                                               "RenderGraph.cpp", "DrawPhase.cpp", "RenderReports.cpp",
                                               "ReceivedEntities.cpp", "NodeStreaming.cpp")],
    "kqRendScene/kqRendYQVVCDWithVV/YQVVRendererWithCD.h": ["kqRendScene/kqRendYQVVCDWithVV/" + n for n in
                                                           ("CDNodes.cpp", "CDGElms.cpp", "CDQueries.cpp")],
    "Core/Image/Image.h": ["Core/Image/LuaImage.cpp"],
    "game_core/kqStreaming.h": ["game_core/" + n for n in
                                ("kqStreamingFormat.cpp", "kqStreamingReceive.cpp", "kqStreamingSend.cpp",
                                 "kqStreamingServerClient.cpp", "kqStreamingDataLoader.cpp",
                                 "kqStreamingRenderData.cpp", "kqStreamingDebug.cpp")],
    "Core/Asset/AssetSource.h": ["Core/Asset/AssetFileEvents.cpp"],
    "Core/Asset/Assets.h": ["Core/Asset/AssetCopy.cpp"],
    "Core/Asset/Asset.h": ["Core/Asset/AssetLua.cpp"],
    "Core/Script/Math/TVector4.h": ["Core/Script/Math/TVector.cpp"],
    "Studio/Client/Client.h": ["Studio/Client/" + n for n in
                               ("ClientWeb.cpp", "ClientPhases.cpp", "ClientUrl.cpp", "ClientFolder.cpp",
                                "ClientLua.cpp", "ClientConnection.cpp", "ClientMessages.cpp",
                                "ClientAssets.cpp", "ClientStandalone.cpp", "ClientInput.cpp",
                                "ClientFileChanges.cpp", "ClientDrop.cpp", "ClientVR.cpp", "ClientRender.cpp")],
    "Studio/Client/ClientLuaEntries.h": ["Studio/Client/ClientRenderLua.cpp", "Studio/Client/ClientRenderStatsLua.cpp",
                                         "Studio/Client/ClientScreenLabels.cpp"],
    "Core/System/SDLPointer.h": ["Core/System/SDLPlatform.cpp"],
    "MUI/UITypes.h": ["MUI/UI.cpp", "MUI/UIWindows.cpp", "MUI/UILua.cpp", "MUI/UIWidgets.cpp",
                      "MUI/UIWidgetEvents.cpp", "MUI/UIWidgetRecords.cpp", "MUI/UIDragDrop.cpp", "MUI/UIInput.cpp",
                      "MUI/UILayout.cpp", "MUI/UIScriptFiles.cpp", "MUI/UIWidgetMembers.cpp",
                      "MUI/UIWidgetProps.cpp"],
    "kq_t/LegacyMaterial.h": ["kq_t/LegacyRecordHelpers.cpp"],
    "Audio/AudioTypes.h": ["Audio/Audio.cpp", "Audio/AudioLua.cpp"],
    "Scene/ConfigMap.h": ["Scene/ConfigMapLua.cpp"],
    "Core/System/SDLPlatform.h": ["Core/System/SDLPlatformNative.cpp"],
    "Studio/App/AppTypes.h": ["Studio/App/AppTypeSlots.cpp"],
    "Studio/App/LuaRegStudio.h": ["Studio/App/SideLuaSetup.cpp"],
    "Studio/App/YQ.h": ["Studio/App/YQAssets.cpp", "Studio/App/YQDisplay.cpp"],
    "Studio/App/ObjectThumbnails.h": ["Studio/App/ObjectThumbnailsLua.cpp", "Studio/App/AssetThumbnails.cpp"],
    "Studio/Server/Server.h": ["Studio/Server/ServerWeb.cpp", "Studio/Server/ServerLuaState.cpp",
                               "Studio/Server/ServerTessary.cpp", "Studio/Server/ServerLua.cpp",
                               "Studio/Server/ServerConnections.cpp", "Studio/Server/ServerScripts.cpp",
                               "Studio/Server/ServerScenes.cpp", "Studio/Server/ServerPrefabs.cpp",
                               "Studio/Server/ServerLuaDocs.cpp", "Studio/Server/ServerLuaStats.cpp",
                               "Studio/Server/ServerHeartbeat.cpp", "Studio/Server/ServerVoxelTools.cpp",
                               "Studio/Server/ServerAnalytics.cpp", "Studio/Server/ServerVolumeStats.cpp"],
    "kq_t/Bitmap.h": ["kq_t/LegacyBmpWriters.cpp", "kq_t/LegacyRecordHelpers.cpp"],
    "game_volume/yqRaytrace.h": ["game_volume/" + n for n in
                                 ("yqRaytraceSky.cpp", "yqRaytraceSets.cpp", "yqRaytraceMarch.cpp",
                                  "yqRaytraceTiles.cpp", "yqRaytraceMaps.cpp")],
    "kq_t/tSampleAttr/HUSet.h": ["kq_t/tSampleAttr/" + n for n in ("DirSetGen.cpp", "N16Sample.cpp", "SampleLookup.cpp")],
    "Core/Script/LuaMathReg.h": ["Core/Script/LuaMath/" + n for n in
                                 ("LuaVec2.cpp", "LuaVec3.cpp", "LuaVec4.cpp", "LuaMatrix.cpp", "LuaQuat.cpp",
                                  "LuaColor.cpp", "LuaRectRange.cpp")],
}
todo = [os.path.join(root, "fuzz", f) for f in sorted(os.listdir(os.path.join(root, "fuzz"))) if f.endswith(".cpp")]
seen, cpps, whole_done = set(), set(), set()
while todo:
    f = todo.pop()
    if f in seen or not os.path.exists(f):
        continue
    seen.add(f)
    if f.startswith(src) and f.endswith(".cpp"):
        cpps.add(f)
    text = open(f, encoding="utf-8", errors="replace").read()
    names = any_inc.findall(text) if os.path.dirname(f) == fuzz_dir else inc.findall(text)
    for h in names:
        hp = os.path.join(src, h)
        todo.append(hp)
        # A header's definitions live in its .cpp, and for a few headers also in
        # units named apart.
        todo.append(os.path.splitext(hp)[0] + ".cpp")
        todo.extend(os.path.join(src, n) for n in apart.get(h, []))
        # The renderer's units are named after what they do, not after the headers
        # they implement (resource updates, frame recording, back-end creation): one
        # of its headers brings the whole module.
        if h.startswith("Render/") and "Render" not in whole_done:
            whole_done.add("Render")
            for d, _, files in os.walk(os.path.join(src, "Render")):
                todo.extend(os.path.join(d, n) for n in sorted(files) if n.endswith(".cpp"))
        # The voxel plotter splits its head's members over units named after their work.
        if h.startswith("game_volume/") and "game_volume" not in whole_done:
            whole_done.add("game_volume")
            folder = os.path.join(src, "game_volume")
            todo.extend(os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".cpp"))
        # The image module splits a header's implementation over several files
        # named after it (Image.cpp, ImageReaders.cpp; DXT1Codec*.cpp).
        if os.sep + os.path.join("Core", "Image") + os.sep in hp:
            folder, stem = os.path.split(os.path.splitext(hp)[0])
            if os.path.isdir(folder):
                for n in sorted(os.listdir(folder)):
                    if n.startswith(stem) and n.endswith(".cpp"):
                        todo.append(os.path.join(folder, n))
print("\n".join(sorted(cpps)))
PY
)"

# The newest header (of the sources or of the targets): a source is compiled again
# when it, or any header, is newer than its object (ccache makes the unchanged ones
# cheap).
newest_header="$build/newest-header.stamp"
touch -d "@$(find "$root/src" "$root/fuzz" -name '*.h' -printf '%T@\n' | sort -n | tail -n 1)" "$newest_header"

# Flags a unit needs beyond the common ones.
unit_flags() { # source
  local s="$1" extra=""
  # glslang is built without RTTI: the vptr check cannot see its classes' types.
  case "$s" in *ShaderValidation*) extra="-fno-sanitize=vptr" ;; esac
  # stb_vorbis (compiled in this unit) casts out-of-range powers to int while sizing
  # a codebook from a hostile header; x86 gives INT_MIN and the table's memory is
  # bounded by the decoder's heap. Its other checks stay on.
  case "$s" in *VorbisDecoder*) extra="-fno-sanitize=float-cast-overflow" ;; esac
  # The build switches reach only the units that include their header by its own
  # line, as in the program's build; the fuzz build is the both-switch program.
  if grep -q '^#include "Studio/App/BuildSwitches.h"' "$s"; then
    extra="$extra -DYQ_CLIENT=1 -DYQ_SERVER=1"
  fi
  echo "$extra"
}

compile() { # source object: compiled when it, or any header, is newer than the object
  local s="$1" o="$2"
  if [ ! -f "$o" ] || [ "$s" -nt "$o" ] || [ "$newest_header" -nt "$o" ]; then
    # shellcheck disable=SC2086 # the flags are several words
    $launcher clang++ $cflags $(unit_flags "$s") -c "$s" -o "$o" || { echo "!! fuzz build: $s did not compile"; return 1; }
  fi
}

# A batch: one unit that includes several sources of one folder, which share most
# of their headers; parsing and instantiating those once instead of once a source
# takes most of the build away. A batch whose sources clash as one unit (file-local
# helpers of the same name) is split in halves until the parts build, and the parts
# go into one object; the split is printed.
compile_group() { # object sources...: the sources as one unit, else split
  local o="$1"
  shift
  if [ "$#" -eq 1 ]; then
    compile "$1" "$o"
    return
  fi
  local m
  for m in "$@"; do echo "#include \"${m#$root/src/}\""; done >"$o.cpp"
  # shellcheck disable=SC2086
  if $launcher clang++ $cflags -c "$o.cpp" -o "$o" 2>/dev/null; then
    rm -f "$o.cpp"
    return 0
  fi
  rm -f "$o.cpp"
  local half=$(( $# / 2 ))
  compile_group "$o.a.o" "${@:1:half}" && compile_group "$o.b.o" "${@:half+1}" &&
    ld -r "$o.a.o" "$o.b.o" -o "$o" && rm -f "$o.a.o" "$o.b.o"
}

compile_batch() { # batch-unit object
  local u="$1" o="$2" m rebuild=0
  local members=()
  while read -r m; do members+=("$root/src/$m"); done < <(sed -n 's/^#include "\(.*\)"$/\1/p' "$u")
  if [ ! -f "$o" ] || [ "$u" -nt "$o" ] || [ "$newest_header" -nt "$o" ]; then
    rebuild=1
  else
    for m in "${members[@]}"; do
      if [ "$m" -nt "$o" ]; then rebuild=1; break; fi
    done
  fi
  [ "$rebuild" -eq 1 ] || return 0
  # shellcheck disable=SC2086
  if $launcher clang++ $cflags -c "$u" -o "$o" 2>"$o.err"; then
    rm -f "$o.err"
    return 0
  fi
  echo "Fuzz build: $(basename "$u") is split: its sources clash as one unit ($(grep -m 1 'error:' "$o.err" | sed 's|.*/src/||' | cut -c1-160))"
  rm -f "$o.err"
  local half=$(( ${#members[@]} / 2 ))
  compile_group "$o.a.o" "${members[@]:0:half}" && compile_group "$o.b.o" "${members[@]:half}" &&
    ld -r "$o.a.o" "$o.b.o" -o "$o" && rm -f "$o.a.o" "$o.b.o"
}

job() { # kind file object
  case "$1" in
    unit) compile "$2" "$3" ;;
    batch) compile_batch "$2" "$3" ;;
  esac
}
export -f unit_flags compile compile_group compile_batch job
export root cflags launcher newest_header

targets=()
for target_src in "$root"/fuzz/*.cpp; do
  name="$(basename "$target_src" .cpp)"
  # YQ_FUZZ_ONLY="FuzzA FuzzB" runs only the named targets.
  if [ -n "${YQ_FUZZ_ONLY:-}" ] && [[ " $YQ_FUZZ_ONLY " != *" $name "* ]]; then
    continue
  fi
  targets+=("$name")
done

# The batches: up to YQ_FUZZ_BATCH (10) sources of one folder each. A source stands
# alone when it needs flags of its own, or when it defines macros or opens a
# namespace at file scope, which would reach the sources after it in a batch.
# A batch file is written only when its list changed, so its object stays current.
plan="$(python3 - "$root" "$build/batches" "${YQ_FUZZ_BATCH:-10}" $sources <<'PY'
import os, re, sys
root, out, size, sources = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
src = os.path.join(root, "src")
os.makedirs(out, exist_ok=True)
alone = re.compile(r'^(#\s*define\s|using namespace\s|#include "Studio/App/BuildSwitches\.h")', re.M)
folders = {}
for s in sources:
    text = open(s, encoding="utf-8", errors="replace").read()
    # DisplayFaults includes Xlib, whose macros (None, Bool, Status) must reach no other source.
    if size <= 1 or "ShaderValidation" in s or "VorbisDecoder" in s or "DisplayFaults" in s or alone.search(text):
        print("unit", s)
    else:
        folders.setdefault(os.path.dirname(s), []).append(s)
kept = set()
for folder, members in sorted(folders.items()):
    members.sort()
    chunks = [members[i:i + size] for i in range(0, len(members), size)]
    for k, chunk in enumerate(chunks):
        if len(chunk) == 1:
            print("unit", chunk[0])
            continue
        name = os.path.relpath(folder, src).replace(os.sep, "_") + f"_{k}.cpp"
        path = os.path.join(out, name)
        text = "// Written by scripts/fuzz.sh: one unit of these sources.\n" + "".join(
            f'#include "{os.path.relpath(m, src)}"\n' for m in chunk)
        old = open(path).read() if os.path.exists(path) else None
        if old != text:
            with open(path, "w") as f:
                f.write(text)
        kept.add(name)
        print("batch", path)
for n in os.listdir(out):
    if n not in kept:
        os.remove(os.path.join(out, n))
PY
)"
objs=()
jobs_list=()
while read -r kind file; do
  [ -n "$kind" ] || continue
  if [ "$kind" = batch ]; then
    o="$build/obj/batch_$(basename "$file" .cpp).o"
  else
    o="$build/obj/$(echo "${file#$root/}" | tr '/' '_').o"
  fi
  objs+=("$o")
  jobs_list+=("$kind $file $o")
done <<<"$plan"
echo "Fuzz build: $(echo $sources | wc -w) shared sources in ${#objs[@]} units and ${#targets[@]} targets"
# Objects of units no longer planned (another batch size, a removed source) go.
for o in "$build"/obj/*.o; do
  [ -e "$o" ] || continue
  case " ${objs[*]} " in *" $o "*) ;; *)
    case "$(basename "$o")" in fuzz_*|lzma_*) ;; *) rm -f "$o" ;; esac ;;
  esac
done
{
  printf '%s\n' "${jobs_list[@]}"
  for name in "${targets[@]}"; do echo "unit $root/fuzz/$name.cpp $build/obj/fuzz_$name.o"; done
} | xargs -P "$jobs" -L 1 bash -c 'job "$0" "$1" "$2"' || { echo "!! fuzz build failed: a source did not compile"; exit 1; }

# The LZMA SDK's C sources (lzma-dev) behind the voxel scene blocks, single-threaded.
for s in /usr/include/lzma/LzFind.c /usr/include/lzma/LzmaDec.c /usr/include/lzma/LzmaEnc.c; do
  o="$build/obj/lzma_$(basename "$s" .c).o"
  if [ ! -f "$o" ] || [ "$s" -nt "$o" ]; then
    $launcher clang $opt -gline-tables-only -fPIC -fsanitize=fuzzer-no-link,address,undefined -D_7ZIP_ST -w -c "$s" -o "$o"
  fi
  objs+=("$o")
done

# One shared library of every shared object; the sanitizer runtimes live in each
# target's executable, so the library leaves their symbols to it.
lib="$build/libyqfuzz.so"
relink=0
[ -f "$lib" ] || relink=1
if [ "$relink" -eq 0 ]; then
  for o in "${objs[@]}"; do
    if [ "$o" -nt "$lib" ]; then relink=1; break; fi
  done
fi
if [ "$relink" -eq 1 ]; then
  # shellcheck disable=SC2086
  clang++ -shared -fsanitize=fuzzer-no-link,address,undefined "${objs[@]}" $libs -o "$lib.tmp" ||
    { echo "!! fuzz build failed: the shared library did not link"; exit 1; }
  mv "$lib.tmp" "$lib"
fi

link_target() { # name: the target's object against the shared library
  local name="$1" bin="$build/$1"
  if [ ! -x "$bin" ] || [ "$build/obj/fuzz_$name.o" -nt "$bin" ] || [ "$build/libyqfuzz.so" -nt "$bin" ]; then
    # shellcheck disable=SC2086
    clang++ -fsanitize=fuzzer,address,undefined "$build/obj/fuzz_$name.o" -L"$build" -lyqfuzz \
      -Wl,-rpath,"$build" $libs -o "$bin" || { echo "!! fuzz build: $name did not link"; return 1; }
  fi
}
export -f link_target
export build libs
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -n 1 bash -c 'link_target "$0"' ||
  { echo "!! fuzz build failed: a target did not link"; exit 1; }
build_end=$(date +%s)
echo "Fuzz build: done in $(( build_end - step_start )) s"
# YQ_FUZZ_BUILD_ONLY=1 stops here (CI builds beside the tests, then runs the targets
# with a second call, whose build finds everything up to date).
[ -n "${YQ_FUZZ_BUILD_ONLY:-}" ] && exit 0

# Running time: YQ_FUZZ_SECONDS per target, or the step's budget (YQ_FUZZ_BUDGET
# seconds of wall time, 240 by default) shared out over the targets that run side by
# side, at least 5 s and at most 60 s each.
runs_at_once="${YQ_FUZZ_PARALLEL:-$(( cores < mem_jobs ? cores : mem_jobs ))}"
[ "$runs_at_once" -gt "${#targets[@]}" ] && runs_at_once="${#targets[@]}"
[ "$runs_at_once" -lt 1 ] && runs_at_once=1
if [ -n "${YQ_FUZZ_SECONDS:-}" ]; then
  seconds="$YQ_FUZZ_SECONDS"
else
  budget="${YQ_FUZZ_BUDGET:-240}"
  rounds=$(( (${#targets[@]} + runs_at_once - 1) / runs_at_once ))
  [ "$rounds" -lt 1 ] && rounds=1
  seconds=$(( budget / rounds ))
  [ "$seconds" -lt 5 ] && seconds=5
  [ "$seconds" -gt 60 ] && seconds=60
fi
echo "Fuzz runs: ${#targets[@]} targets, ${seconds} s each, $runs_at_once at once"

# Newly covered functions are not listed (-print_funcs=0): naming each runs the
# symbolizer, which in a short run costs some targets half their inputs.
run_target() { # name: runs it on its corpus; prints one verdict line
  local name="$1"
  local corpus_name work
  corpus_name="$(echo "${name#Fuzz}" | tr 'A-Z' 'a-z')"
  work="$build/work/$corpus_name"
  rm -rf "$work"
  mkdir -p "$work"
  if (cd "$build" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/fuzz/ubsan.supp" \
        "./$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -print_funcs=0 "$work" "$root/fuzz/corpus/$corpus_name" >"$build/$name.log" 2>&1); then
    local execs rate
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log" | tail -n 1)"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/$name.log" | tail -n 1)"
    echo "== $name: passed, ${execs:-?} inputs, ${rate:-?} a second"
    # A passing target's binary goes unless YQ_FUZZ_KEEP=1; a failing one stays to
    # replay its crash.
    [ -n "${YQ_FUZZ_KEEP:-}" ] || rm -f "$build/$name"
  else
    # One block per failure, written at once, so side-by-side runs do not interleave it.
    { echo "!! $name FAILED on fuzz/corpus/$corpus_name; the log's end follows (the crashing input is in $build):"
      tail -n 60 "$build/$name.log"
      echo "!! end of $name"; } | cat
    return 1
  fi
}
export -f run_target
export seconds

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$runs_at_once" -n 1 bash -c 'run_target "$0"' || status=1
runs_end=$(date +%s)
echo "Fuzz runs: done in $(( runs_end - build_end )) s; the step took $(( runs_end - step_start )) s"
if [ "$status" -ne 0 ]; then
  echo "Fuzz: FAILED (see the !! blocks above)"
else
  echo "Fuzz: all ${#targets[@]} targets passed"
fi
exit $status
