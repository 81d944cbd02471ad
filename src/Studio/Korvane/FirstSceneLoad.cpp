// Loading voxel databases, voxel scene files and volume-video streams into the world
// scene, rescaling loaded geometry and repairing missing levels of detail.
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/FirstSceneInternal.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/CommandLine.h"
#include "Core/File/FilePath.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Database/LayerManager.h"
#include "Database/Private/ImportExport/KqEncVSceneImporter.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace yq::studio {

namespace {

// Both file names of an old-style pair sit in one path text, joined by a plus sign. A path that
// contains this text takes the two-file route, and every other kq path is read as a single scene
// file.
constexpr const char* kOldStyleMarker = "vmanbtt.kq+vlayman.kq";
// Longest path text the old-style pair accepts: its folder text was built in a
// 1024-byte buffer, so longer texts are refused rather than cut.
constexpr std::size_t kMaxOldStylePath = 1023;

// Runs on the steady clock, so a change of the system time cannot make a reported load time jump
// or turn negative. It starts when it is constructed and cannot be reset.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

AABBi ToAabbi(const database::Box3i& b) {
    return AABBi::Make(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
}
AABBi ToAabbi(const volume::Box3& b) { return AABBi::Make(b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ); }

// Slot 0 of a plotter head names the layer whose levels stand for the whole collection: the level
// count and finest voxel size below are read from it. The answer is null when the head has no
// layer manager, so callers must test it.
database::Layer* OccupancyLayer(const volume::_KqVPlotterHead& head) {
    database::LayerManager* layers = head.GetLayerManager();
    return layers ? layers->GetLayer(head.GetSlot(0)) : nullptr;
}

// Imports a voxel scene file into a layer manager; false on failure.
bool ImportInto(database::LayerManager& layers, const std::string& path, AABBi* box) {
    // Settings and result are handed over only when the caller wants a box, so the open mode set
    // here has no effect on an import without one. The box is written only after success and
    // replaced as a whole, never merged with its earlier value.
    database::ImportSettings settings;
    settings.openMode = "rbS";
    database::ImportResult result;
    const bool ok = layers.LoadVoxelSceneFile(path, box ? &settings : nullptr, box ? &result : nullptr);
    if (ok && box)
        *box = ToAabbi(result.contentBox);
    return ok;
}

void LegacyLine(std::uint16_t colour, const std::string& text) {
    // The lock object lives until the function returns, so the colour change, the text and the
    // switch back to grey are all written while it is held. The switch back keeps this colour off
    // later lines.
    auto line = LegacyLog().LockLine();
    LegacyLog().PutColor(colour).PutText(text.c_str()).PutText("\n").PutColor(TLogColor::Grey);
}

} // namespace

// The storage keeps level sizes within 0..30: a scale past that is refused whole and
// said so, instead of being reported as done.
bool ScaleOrWarn(volume::_KqVPlotterHead& head, std::int32_t d) {
    // Zero from the collection means the scale was applied. On a refusal the text goes to both
    // logs from here, which is why callers may ignore the answer when nothing else depends on it.
    if (head.ScaleCollection(d) == 0)
        return true;
    const std::string text =
        fmt::format("Geometry was NOT scaled by 2^{} because a level's size would leave the storable range", d);
    LegacyLine(TLogColor::LightYellow, text);
    YQ_LOG_WARN("{}", text);
    return false;
}

// Finest-level size exponent of a collection's geometry (1/8192 m units).
std::int32_t TerminalExponent(const volume::_KqVPlotterHead& head) {
    // A missing layer or level also answers 0, which cannot be told from a real exponent of 0. A
    // caller that must know the difference has to check for the level first, as ResizeTerrain
    // does.
    if (const database::Layer* layer = OccupancyLayer(head))
        if (const database::LayerLod* lod = layer->GetLod(0))
            return static_cast<std::int32_t>(lod->voxelShift);
    return 0;
}

// Counts the level records of the slot 0 layer whether or not they hold data; a head without that
// layer counts 0. ValidateAndFixLodsInVoxelDB relies on that 0 to stay away from a null layer.
std::int32_t LevelCount(const volume::_KqVPlotterHead& head) {
    const database::Layer* layer = OccupancyLayer(head);
    return layer ? static_cast<std::int32_t>(layer->GetLodCount()) : 0;
}

AABBi ContentBox(const volume::_KqVPlotterHead& head) {
    const std::int32_t n = LevelCount(head);
    // The box query below takes a first and last level, and without levels the last would be -1,
    // so a head with no levels answers with the empty box instead.
    if (n <= 0)
        return AABBi::Empty();
    return ToAabbi(head.GetContentAABB(0, n - 1, false, nullptr, false));
}

// Replaces the content of collection c with one file and appends a spec describing it to `loaded`;
// nothing is bound to the renderer here. A yqdb file is opened as the collection's own storage,
// while a kq file is imported into a freshly set up, empty one. The old content is gone once the
// early checks pass, so a later failure does not bring it back.
bool FirstScene::LoadVoxelDBFromDisk(const FilePath& file, std::int32_t c, std::vector<InputGeometrySpec>& loaded,
                                     AABBi* contentBox, LodRepairResult* repair) {
    const bool terrain = c == 0;
    static ScopeTimeGuardRateLimit rate;
    ScopeTimeGuard guard(terrain ? 10.0 : 0.3,
                         terrain ? "May take long if terrain DB file is large"
                                 : "May take long if separate object DB file is large",
                         false, 0.001, -1, 1.0);
    guard.SetSource(__FILE__, __LINE__, __func__);
    guard.SetRateLimit(&rate);
    const Stopwatch watch;
    const std::string path = file.ToUTF8();
    const std::string ext = file.GetExtensionLower();
    const bool database = ext == "yqdb";
    if (!database && ext != "kq") {
        YQ_LOG_ERROR("FirstScene::LoadVoxelDBFromDisk failed: Provided input file '{}' is not an kq/yqdb file.", path);
        return false;
    }
    // The id is checked before any collection is touched: a refused id (the atlas
    // collection's among them) changes nothing.
    if (c < 0 || c > 2) {
        YQ_LOG_INFO("FirstScene::LoadVoxelDBFromDisk : failed to initialize collection {}", c);
        return false;
    }
    DropCollectionStorage(c);
    // Only a database path is passed on. A kq load sets the collection up with an empty path and
    // fills it through one of the two import routes below.
    if (SetupCollection(c, 0, false, database ? file : FilePath()) != 0) {
        YQ_LOG_INFO("FirstScene::LoadVoxelDBFromDisk : failed to initialize collection {}", c);
        return false;
    }
    if (!database) {
        const bool oldStyle = path.find(kOldStyleMarker) != std::string::npos;
        // Both routes answer 0 on success and may fail with part of the data already imported, for
        // example when the first file of a pair loads and the second does not. Dropping the
        // storage below discards such a partial import.
        const std::int32_t r = oldStyle ? LoadVoxelDBOldStyleFilesFromDisk(file, c, contentBox)
                                        : LoadVoxelDBSingleFileFromDisk(file, c, contentBox);
        if (r != 0) {
            if (oldStyle)
                YQ_LOG_INFO("FirstScene::LoadVoxelDBFromDisk : failed to load old style voxel db file {} into "
                            "collection {}",
                            path, c);
            else
                YQ_LOG_INFO("FirstScene::LoadVoxelDBFromDisk : failed to load voxel db file {} into collection {}",
                            path, c);
            DropCollectionStorage(c);
            YQ_LOG_WARN("Plotter head was cleaned up and left in an inconsistent state, because kq/yqdb file failed "
                        "to load. This code should be fixed !!!");
            return false;
        }
    }
    // The head is fetched only now, after setup and import have finished, and may still be null,
    // so each later use tests it.
    volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(c);
    if (head)
        head->PrepareStandardLayers(1);
    // A file that names no content-box layer leaves the importer's box empty: the
    // collection's own box stands in.
    if (contentBox && !database && contentBox->IsEmpty() && head)
        *contentBox = ContentBox(*head);
    // Only the terrain, collection 0, has its levels checked and rebuilt. For the other
    // collections the caller's repair result is reset to its default value, so it never keeps
    // numbers from an earlier load.
    const LodRepairResult lods = terrain ? ValidateAndFixLodsInVoxelDB(0, true) : LodRepairResult{};
    if (repair)
        *repair = lods;
    if (contentBox && file.GetExtension().ToUTF8() == ".yqdb")
        *contentBox = head ? ContentBox(*head) : AABBi::Empty();
    // Rescaling comes after the level repair, so rebuilt levels are scaled together with the
    // loaded ones.
    if (head)
        ResizeLoadedGeometry(*head);
    const CommandLine& cl = CommandLine::ProcessWide();
    if (cl.HasOption("print-voxel-stats") && cl.GetOptionInt("print-voxel-stats", 1) != 0)
        PrintVoxelMatterStats(c);
    InputGeometrySpec spec;
    spec.pathname = path;
    spec.collectionId = c;
    spec.outStreamEncoder = -2;
    spec.bind = true;
    spec.newSource = true;
    // The spec is moved from here and must not be read afterwards. Every failure has returned
    // before this line, so `loaded` gains an entry only for a load that succeeded.
    loaded.push_back(std::move(spec));
    // The terrain's surface colliders are rebuilt once the terrain is listed.
    if (terrain && GetKqPhysWorld()->stepper.IsActive())
        InitLegacyPhysicsSurfaceCollidees(cl.GetOptionInt("phys-terrain-cldee-msdp", -5));
    YQ_LOG_INFO("--- Load VDR --- {} --- {} s", path, watch.Seconds());
    return true;
}

// Loads one file and, for the terrain, binds it to the renderer straight away. It starts with an
// empty list of its own, so the specs bound below are just those of this call.
bool FirstScene::LoadVoxelDBFromDisk(const FilePath& file, std::int32_t c, AABBi* contentBox) {
    static ScopeTimeGuardRateLimit rate;
    ScopeTimeGuard guard(c == 0 ? 10.0 : 0.3,
                         c == 0 ? "May take long if terrain DB file is large"
                                : "May take long if separate object DB file is large",
                         false, 0.001, -1, 1.0);
    guard.SetSource(__FILE__, __LINE__, __func__);
    guard.SetRateLimit(&rate);
    // Stays alive until the method returns, so it spans the binding as well as the load.
    const LongLoadGuard watchdogOff;
    std::vector<InputGeometrySpec> loaded;
    if (!LoadVoxelDBFromDisk(file, c, loaded, contentBox, nullptr))
        return false;
    // New terrain replaces the old scene, so the first spec asks for the existing entities to be
    // purged. The flag has to be set before the loop below hands the spec to the binder.
    if (c == 0 && !loaded.empty())
        loaded.front().purgeExistingEntities = true;
    // Collections 1 and 2 are filled but not bound here; their caller gets only the success answer
    // and the content box.
    if (c == 1 || c == 2)
        return true;
    for (InputGeometrySpec& spec : loaded) {
        if (spec.collectionId == -1)
            BindYQVVGeometrySource(spec, nullptr);
        else
            BindVoxelDBGeometrySource(spec, nullptr);
    }
    return true;
}

// Imports the pair in a fixed order, first vmanbtt.kq and then vlayman.kq, into the same layer
// manager. It answers -1 at the first failure and leaves cleaning up a half-filled collection to
// LoadVoxelDBFromDisk.
std::int32_t FirstScene::LoadVoxelDBOldStyleFilesFromDisk(const FilePath& file, std::int32_t c, AABBi* contentBox) {
    FS_GUARD(guard, 1.0, "Why loading an old style DB File? Note: May be expensive if file is large (false alarm)",
             true, 5.0, -1);
    const std::string path = file.ToUTF8();
    // For "data/x/vmanbtt.kq+vlayman.kq" the marker is found at 7 and the folder becomes the first
    // 6 characters, "data/x". A marker at 0 must be refused, because 0 - 1 wraps to the largest
    // size and the whole path would be taken as the folder.
    const std::size_t marker = path.find(kOldStyleMarker);
    if (path.size() > kMaxOldStylePath || marker == std::string::npos || marker == 0) {
        LegacyLine(TLogColor::Grey, "Failed to load vman BTs from '" + path + "'");
        return -1;
    }
    // The folder is the text before the marker, without its separator.
    const std::string folder = path.substr(0, marker - 1);
    volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(c);
    database::LayerManager* layers = head ? head->GetLayerManager() : nullptr;
    LegacyLog().PutText("Loading vman BTs.. \n");
    // Both imports write this local box, so the one from the second file is what remains. It
    // reaches the caller only when both have succeeded; after a failure the caller's box is
    // unchanged.
    AABBi box;
    if (!layers || !ImportInto(*layers, folder + "/vmanbtt.kq", contentBox ? &box : nullptr)) {
        LegacyLine(TLogColor::Grey, "Failed to load vman BTs from '" + folder + "'");
        return -1;
    }
    LegacyLog().PutText("Loading layers.. \n");
    // `layers` needs no second null test, because the check before the first import has already
    // returned for a null manager.
    if (!ImportInto(*layers, folder + "/vlayman.kq", contentBox ? &box : nullptr)) {
        LegacyLine(TLogColor::Grey, "Failed to load layers from '" + folder + "'");
        return -1;
    }
    if (contentBox)
        *contentBox = box;
    return 0;
}

std::int32_t FirstScene::LoadVoxelDBSingleFileFromDisk(const FilePath& file, std::int32_t c, AABBi* contentBox) {
    FS_GUARD(guard, 1.0, "May be expensive if file is large (false alarm)", true, 5.0, -1);
    // A relative path is looked up under data/compiled, not in the working directory. The
    // extension check and the spec made by LoadVoxelDBFromDisk still use the path as it was given.
    const FilePath full = file.IsAbsolute() ? file : FilePath::FromUtf8("data/compiled").Append(file);
    const std::string path = full.ToUTF8();
    LegacyLine(TLogColor::LightGreen, "LoadVScene: path \"" + path + "\".");
    // The manager comes from the legacy scene world here, while the old-style route takes it from
    // the collection table. The range test comes before the array access, so an id outside the
    // world's collections ends in the load failure below.
    database::LayerManager* layers =
        c >= 0 && c < LegacySceneWorld::kCollections ? GetLegacySceneWorld()->collections[c].get() : nullptr;
    if (!layers || !ImportInto(*layers, path, contentBox)) {
        YQ_LOG_WARN("Failed to load voxel scene from \"{}\"", path);
        return -1;
    }
    return 0;
}

// Opens a volume-video stream, or reuses the one already open for the same path, and appends a
// spec for it to `loaded`. A new stream is created, opened and has its header read, in that order;
// a failure at any of these steps removes the coder again and adds no spec.
std::int32_t FirstScene::LoadYQVVFromDisk(const InputGeometrySpec& spec, std::vector<InputGeometrySpec>& loaded) {
    FS_GUARD(guard, 2.0, nullptr, true, 0.1, -1);
    spec.DebugPrint();
    const Stopwatch watch;
    auto entry = [&](std::int32_t stream) {
        InputGeometrySpec e;
        e.pathname = spec.pathname;
        e.geometryTransform = spec.geometryTransform;
        e.streamIndex = stream;
        e.outStreamEncoder = -2;
        e.bind = true;
        e.newSource = true;
        loaded.push_back(std::move(e));
    };
    // Paths are compared as plain text, so two spellings of the same file count as two files and
    // open two streams.
    for (const InputGeometrySpec& e : loaded) {
        if (e.pathname == spec.pathname) {
            YQ_LOG_DEBUG("LoadYQVVFromDisk: File \"{}\" has already been loaded", spec.pathname);
            LegacyLine(TLogColor::White,
                       "LoadYQVVFromDisk: File \"" + spec.pathname + "\" has already been loaded.");
            // The stream index is passed by value, which matters because appending may reallocate
            // the list and leave `e` dangling. For the same reason the method returns at once
            // instead of continuing the loop.
            entry(e.streamIndex);
            return 0;
        }
    }
    CoderMan& coders = CoderMan::Get();
    // A negative stream index or a null coder falls through to a record of -1, so all three ways
    // to fail share one exit. The coder is removed there only if an index was actually handed out.
    const std::int32_t stream = coders.CreateCoder();
    _PrecompiledRAtomManag* coder = stream >= 0 ? coders.GetCoder(stream) : nullptr;
    const std::uint32_t flags = spec.makeFileRamCopy ? 0x100u : 0u;
    const std::int32_t record = coder ? coder->OpenFile(spec.pathname.c_str(), 16, flags, 255) : -1;
    if (record < 0) {
        if (stream >= 0)
            coders.RemoveCoder(stream);
        YQ_LOG_WARN("Failed to open YQVV stream file \"{}\"", spec.pathname);
        LegacyLine(TLogColor::LightRed, "Failed to open YQVV stream file \"" + spec.pathname + "\".");
        return -1;
    }
    // The field holds 8 bits, so the requested scale is clamped before it is narrowed: 200 is
    // stored as 127 instead of wrapping to -56. It is set after the open, which yields the record
    // index, and before the header is loaded.
    coder->files[static_cast<std::size_t>(record)].levelOffset =
        static_cast<std::int8_t>(std::clamp(spec.fileGeometryPotScale, -128, 127));
    if (coder->_LoadFileHeader(spec.unpackOnLoad, 0) < 0) {
        coders.RemoveCoder(stream);
        YQ_LOG_ERROR("Failed to load YQVV stream file {}", spec.pathname);
        return -1;
    }
    // What the header load cost is printed once; playback then counts from zero.
    coder->PrintIOStats(record);
    coder->files[static_cast<std::size_t>(record)].stats = {};
    const std::string seconds = fmt::format("{:.2f}", watch.Seconds());
    LegacyLog().PutText(("YQVV stream file opened in " + seconds + "s\n").c_str());
    YQ_LOG_DEBUG("YQVV stream file opened in {}s", seconds);
    _PrecompiledRAtomManag::StreamInfo info;
    coder->GetStreamInfo(info);
    coder->PrintStreamInfo();
    // Stream boxes are in units of 1/8192 m, so 12288 prints as 1.50.
    const auto m = [](std::int32_t v) { return v / 8192.0; };
    YQ_LOG_DEBUG("YQVV stream info:\n  Time range={}\n  ra_msdp_range={}\n  AABBDC={}\n  AABBDC[m]={}",
                 fmt::format("({},{})", info.timeStart, info.timeEnd),
                 fmt::format("({},{})", info.levelMin, info.levelMax),
                 fmt::format("({},{},{})-({},{},{})", info.boxMin[0], info.boxMin[1], info.boxMin[2], info.boxMax[0],
                             info.boxMax[1], info.boxMax[2]),
                 fmt::format("({:.2f},{:.2f},{:.2f})-({:.2f},{:.2f},{:.2f})", m(info.boxMin[0]), m(info.boxMin[1]),
                             m(info.boxMin[2]), m(info.boxMax[0]), m(info.boxMax[1]), m(info.boxMax[2])));
    entry(stream);
    return 0;
}

// --- rescaling -----------------------------------------------------------------------

void FirstScene::ResizeLoadedGeometry(volume::_KqVPlotterHead& head) {
    // Up to two rescales run one after the other: one towards a wanted size in metres, then one by
    // a given power of two. The second reads the finest level's exponent afresh, so its limit
    // takes the first rescale into account. With neither option given, the geometry is left as it
    // was.
    FS_GUARD(guard, 0.1, "May take long if geometry is large (false alarm)", true, 0.1, -1);
    const CommandLine& cl = CommandLine::ProcessWide();
    const float wanted = cl.GetOptionFloat("kqfile-geometry-optimal-size", 0.0f);
    const auto note = [](std::uint16_t colour, const std::string& text, bool warn) {
        LegacyLine(colour, text);
        if (warn)
            YQ_LOG_WARN("{}", text);
        else
            YQ_LOG_DEBUG("{}", text);
    };
    if (wanted > 0.0f) {
        const std::string t = fmt::format("Geometry will be resized with a PoT scale to make it about {:.3f}m large "
                                          "(largest bounding box dimension)",
                                          wanted);
        LegacyLine(TLogColor::LightGreen, t + " tralala");
        YQ_LOG_DEBUG("{}", t);
        const AABBi box = ContentBox(head);
        if (!box.IsEmpty()) {
            std::int64_t largest = 0;
            // One operand is widened to 64 bits before the subtraction, so the extent of a box
            // whose corners lie far apart does not overflow.
            for (int a = 0; a < 3; ++a)
                largest = std::max<std::int64_t>(largest, std::int64_t(box.max[a]) - box.min[a]);
            // Dividing by 2^13 turns units into metres: a largest side of 20480 units gives 2.5.
            const double m = std::ldexp(static_cast<double>(largest), -13);
            const std::int32_t a = BestPotScale(m, wanted);
            if (a == 0) {
                note(TLogColor::LightGreen, "Geometry was NOT scaled because its size was already near-optimal",
                     false);
            } else {
                // Keeps the finest level's exponent at 2 or above. With an exponent of 3 and a
                // wanted scale of -4 the limit is 2 - 3 = -1, so the geometry is only halved. With
                // an exponent of 2 the limit is 0 and nothing is scaled. With an exponent of 1 the
                // limit is +1, so even a request to shrink enlarges it.
                const std::int32_t d = std::max(a, 2 - TerminalExponent(head));
                if (d != 0) {
                    std::string s = fmt::format("Geometry will be scaled by 2^{} to about {:.2f}m (max dim) to "
                                                "best-fit the required size",
                                                d, std::ldexp(m, d));
                    if (d != a)
                        s += " (calculated best PoT scale was clamped to avoid too small voxels)";
                    note(TLogColor::LightGreen, s, false);
                    ScaleOrWarn(head, d);
                } else {
                    note(TLogColor::LightYellow,
                         "Geometry was NOT scaled based to achieve optimal size because terminal LOD voxels would get "
                         "too small",
                         true);
                }
            }
        }
    }
    const std::int32_t pot = cl.GetOptionInt("kqfile-geometry-pot-scale", 0);
    if (pot != 0) {
        const std::int32_t d = std::max(pot, 2 - TerminalExponent(head));
        if (d != 0) {
            std::string s = fmt::format("Geometry will be scaled by 2^{}", d);
            if (d != pot)
                s += " (arg value clamped to avoid too small voxels)";
            note(TLogColor::LightGreen, s, false);
            ScaleOrWarn(head, d);
        } else {
            note(TLogColor::LightYellow,
                 "Geometry was NOT scaled based on the command line argument because terminal LOD voxels would get "
                 "too small",
                 true);
        }
    }
    // This depends on the two options alone, so it also appears when a limit or a refusal kept one
    // of the rescales from happening.
    if (wanted > 0.0f && pot != 0)
        note(TLogColor::LightYellow,
             "Geometry was scaled based on two potentially conflicting command line arguments "
             "(kqfile-geometry-optimal-size and kqfile-geometry-pot-scale) - results may be confusing",
             true);
}

// Rescales the loaded terrain by 2^p on request, using the same limit as the load-time rescale.
// True means the geometry really changed and has been bound again; a zero request, missing
// terrain, a limit of 0 and a refused scale all answer false and leave everything as it was.
bool FirstScene::ResizeTerrain(std::int32_t p) {
    if (p == 0)
        return false;
    volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(0);
    const database::Layer* occupancy = head ? OccupancyLayer(*head) : nullptr;
    // TerminalExponent answers 0 for a missing level, and the limit below would treat that as a
    // real voxel size, so the level's presence is established first.
    if (!head || !head->GetLayerManager() || LevelCount(*head) == 0 || !occupancy || !occupancy->GetLod(0)) {
        YQ_LOG_WARN("Terrain was NOT scaled because the common DB is not initialized");
        return false;
    }
    const std::int32_t d = std::max(p, 2 - TerminalExponent(*head));
    if (d == 0) {
        YQ_LOG_WARN("Terrain was NOT scaled because terminal LOD voxels would get too small");
        return false;
    }
    YQ_LOG_INFO("Terrain will be scaled by 2^{}{}", d, d != p ? " (requested value clamped to avoid too small voxels)"
                                                              : "");
    if (!ScaleOrWarn(*head, d))
        return false;
    // The renderer's binding was made for the old size and is renewed once the scale has
    // succeeded. An active physics then has its surface colliders set up again, as after a terrain
    // load.
    BindVoxelDBGeometrySourceWithDefaults(nullptr);
    if (GetKqPhysWorld()->stepper.IsActive())
        InitLegacyPhysicsSurfaceCollidees(CommandLine::ProcessWide().GetOptionInt("phys-terrain-cldee-msdp", -5));
    return true;
}

// Finds the coarsest level at which the slot 0 layer still has data, then fills the empty levels
// above it by downsampling, one level at a time, in every layer the head refers to. A missing
// collection is reported as -1 in all three counts, which sets it apart from a collection that
// needed no repair.
LodRepairResult FirstScene::ValidateAndFixLodsInVoxelDB(std::int32_t c, bool echo) {
    const auto report = [echo](bool error, const std::string& text) {
        if (error)
            YQ_LOG_ERROR("{}", text);
        else
            YQ_LOG_WARN("{}", text);
        if (echo)
            LegacyLine(error ? TLogColor::LightRed : TLogColor::LightYellow,
                       (error ? "Error: FirstScene::ValidateAndFixLodsInVoxelDB: "
                              : "Warning: FirstScene::ValidateAndFixLodsInVoxelDB: ") +
                           text);
    };
    volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(c);
    if (!head) {
        report(true, fmt::format("Collection (Ph) #{} ({}) does not exist", c, CollectionIdName(c)));
        return {-1, -1, -1};
    }
    database::LayerManager* layers = head->GetLayerManager();
    database::Layer* occupancy = OccupancyLayer(*head);
    const std::int32_t n = LevelCount(*head);
    // Walks from the coarsest level towards the finest and stops at the first one with data. A
    // null layer gives n = 0, so i starts at -1 and the layer is never touched.
    std::int32_t i = n - 1;
    while (i >= 0 && occupancy->GetBtCount(static_cast<std::uint32_t>(i)) == 0)
        --i;
    // Data at the coarsest level counts as complete and ends the check. Only the slot 0 layer
    // decides this; the other layers are not looked at in that case.
    if (n > 0 && i == n - 1)
        return {};
    if (i < 0) {
        report(false, "Loaded terrain geometry has no vmask data at any LOD");
        return {0, 0, -1};
    }
    report(false, fmt::format("Loaded terrain geometry has no vmask data in LOD #{} up to the shallowest LOD #{}",
                              i + 1, n - 1));
    LodRepairResult result;
    for (int j = 0; j < volume::kPlotterSlotCount; ++j) {
        const std::int32_t index = head->GetSlot(j);
        database::Layer* layer = index >= 0 ? layers->GetLayer(index) : nullptr;
        if (!layer)
            continue;
        std::int32_t r = 0;
        for (std::int32_t k = i; k <= n - 2; ++k) {
            // The level count and both data tests are read again on every round, because the
            // previous round may have added the level this one starts from. With 5 levels and data
            // in 0 to 2, k = 2 builds level 3 from 2 and k = 3 then builds level 4 from 3.
            const auto lodCount = static_cast<std::int32_t>(layer->GetLodCount());
            const bool here = k < lodCount && layer->GetBtCount(static_cast<std::uint32_t>(k)) > 0;
            const bool above = k + 1 < lodCount && layer->GetBtCount(static_cast<std::uint32_t>(k + 1)) > 0;
            // Levels that already hold data are never overwritten. If a downsample fails, it is
            // not counted, and the level that stays empty makes `here` false on the next round, so
            // nothing is derived from it.
            if (here && !above && head->DownsampleLods(index, k, k + 1, false, std::nullopt, false, false) >= 0)
                ++r;
        }
        if (index == head->GetSlot(0))
            result.occupancyLevels = r;
        if (r > 0) {
            ++result.repairedLayers;
            report(false, fmt::format("Reconstructed {} LODs of vman layer #{} ({}) which is referenced from Ph's #{} "
                                      "layer slot",
                                      r, index, layer->name, j));
        }
        result.totalLevels += r;
    }
    return result;
}

} // namespace yq::studio
