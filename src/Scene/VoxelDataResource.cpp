/*
 * Keeps the voxel count and content bounds of one voxel object current and writes the object to a
 * .kq file. UpdateStats is the shared base: while mStatsValid is false it rereads the occupancy
 * level of the scene's voxel world, and the count getters and Save call it before they use its
 * results. SaveAs is the checked route to disk: it wants a server scene, resolves the name inside
 * the Voxels folder, applies the overwrite rule, calls Save and then updates the asset. Save takes
 * its path as given. Without a scene or voxel world a recount gives 0 and a save fails.
 */
#include "Scene/VoxelDataResource.h"

#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileSystem.h"
#include "Core/Guid.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Scene/Scene.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace yq::scene {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The main thread is not watched while a save runs: a long save is not a stuck thread.
class MainThreadWatchPause {
public:
    // Remembers the previous setting, so a watch that was already off stays off afterwards. The
    // destructor restores it on each way out of the scope, including the early returns in Save.
    MainThreadWatchPause() : was_(YQLog::Get().IsMainThreadWatching()) { YQLog::Get().SetMainThreadWatching(false); }
    ~MainThreadWatchPause() { YQLog::Get().SetMainThreadWatching(was_); }
    // A copy would write was_ back a second time, possibly over a newer setting.
    MainThreadWatchPause(const MainThreadWatchPause&) = delete;
    MainThreadWatchPause& operator=(const MainThreadWatchPause&) = delete;

private:
    bool was_;
};

// Rounds down to a multiple of 2^shift. The right shift rounds toward negative infinity, so with
// shift 3 the value 13 gives 8 and -1 gives -8, where a division would give 0.
std::int32_t FloorTo(std::int32_t v, std::int32_t shift) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(v) >> shift) << shift);
}
// Rounds up to a multiple of 2^shift: with shift 3, 9 gives 16, 16 stays 16 and -1 gives 0. The
// sum is formed in 64 bits because it can pass the 32-bit range; such a result is cut to
// INT32_MAX, which is then no multiple of the step.
std::int32_t CeilTo(std::int32_t v, std::int32_t shift) {
    const std::int64_t step = std::int64_t{1} << shift;
    const std::int64_t r = ((static_cast<std::int64_t>(v) + step - 1) >> shift) << shift;
    return static_cast<std::int32_t>(r > INT32_MAX ? INT32_MAX : r);
}

// The tight box of the set voxels of one 8 x 8 x 8 brick (bit x + 8y + 64z: word z,
// byte y, bit x), in finest voxel units; a voxel of the brick is 2^(s-3) units wide,
// the upper bounds exclusive. Found from the words' OR masks, not bit by bit.
VoxelBox BrickContentBounds(const std::uint64_t bits[8], const std::int32_t origin[3], std::int32_t s) {
    VoxelBox box;
    // The start values lie outside 0..7, so the first non-zero word sets both ends, and zHi stays
    // -1 for an empty brick.
    int zLo = 8, zHi = -1;
    std::uint64_t any = 0;
    for (int w = 0; w < 8; ++w) {
        if (bits[w] == 0)
            continue;
        zLo = w < zLo ? w : zLo;
        zHi = w;
        any |= bits[w];
    }
    if (zHi < 0)
        return box;
    // Bytes of `any` that are non-zero give the y range; the OR of its bytes the x range.
    std::uint8_t xs = 0;
    int yLo = 8, yHi = -1;
    for (int y = 0; y < 8; ++y) {
        const auto b = static_cast<std::uint8_t>(any >> (8 * y));
        if (b == 0)
            continue;
        xs |= b;
        yLo = y < yLo ? y : yLo;
        yHi = y;
    }
    // xs cannot be 0 here, since an empty brick has already returned. For xs = 00101100 in binary
    // there are two zeros at either end, giving xLo = 2 and xHi = 5.
    const int xLo = std::countr_zero(xs);
    const int xHi = 7 - std::countl_zero(xs);
    const int lo[3] = {xLo, yLo, zLo}, hi[3] = {xHi, yHi, zHi};
    // With s = 5 a voxel is 4 units wide, so x from 2 to 5 at origin 64 gives min 64 + 2 * 4 = 72
    // and max 64 + 6 * 4 = 88. Below s = 3 the shift count would be negative, so the width is held
    // at 1.
    const std::int64_t vs = s >= 3 ? (std::int64_t{1} << (s - 3)) : 1;
    for (int a = 0; a < 3; ++a) {
        box.min[a] = static_cast<std::int32_t>(origin[a] + lo[a] * vs);
        box.max[a] = static_cast<std::int32_t>(origin[a] + (hi[a] + 1) * vs);
    }
    return box;
}

// Whether `inner` lies inside `outer`, both canonical, compared component by component.
bool IsInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end())
            break; // a trailing separator
        // Comparing whole components keeps a sibling such as Voxels2 from passing as part of
        // Voxels, which a plain text prefix test would allow.
        if (i == inner.end() || *i != *o)
            return false;
    }
    // Something must be left over, so the folder itself does not count as inside itself.
    return i != inner.end();
}

} // namespace

VoxelWorld* VoxelDataResource::World() const { return mScene ? mScene->GetVoxelWorld() : nullptr; }

// Recounts the voxels and rebuilds both boxes unless they are still valid. Only the old bounds
// joined with the dirty box are searched, so an edit outside both would go uncounted: whoever
// changes voxels must extend mDirtyBox and clear mStatsValid.
void VoxelDataResource::UpdateStats() {
    if (mStatsValid)
        return;
    const std::int32_t g = mTerminalLod > 3 ? mTerminalLod : 3;
    VoxelWorld* world = World();
    const OccupancyLevel* level = world ? world->GetAtlasOccupancy(g) : nullptr;
    // mStatsValid stays false and the dirty box is kept, so a later call tries again once a level
    // is available.
    if (level == nullptr) {
        mVoxelCount = 0;
        return;
    }
    const std::int32_t s = level->BtShift();
    const std::int32_t v = level->VoxelShift();
    if (mDirtyBox.HasVolume()) {
        mContentBounds.Merge(mDirtyBox);
        mDirtyBox = VoxelBox{};
    }
    VoxelBox query;
    // The box is widened to whole bricks of 2^s units so that partly covered ones are visited too.
    // With s = 5, a range of -5 to 40 becomes -32 to 64.
    if (!mContentBounds.IsEmpty()) {
        for (int a = 0; a < 3; ++a) {
            query.min[a] = FloorTo(mContentBounds.min[a], s);
            query.max[a] = CeilTo(mContentBounds.max[a], s);
        }
    }
    // Cleared only after the query was derived from it, then rebuilt from the bricks found. This
    // is how the bounds can shrink after voxels are removed.
    mContentBounds = VoxelBox{};
    std::uint64_t count = 0;
    if (query.HasVolume()) {
        level->ForEachBrick(query, [&](const std::int32_t pos[3], const std::uint64_t bits[8]) {
            std::uint64_t n = 0;
            for (int w = 0; w < 8; ++w)
                n += static_cast<std::uint64_t>(std::popcount(bits[w]));
            if (n == 0)
                return;
            count += n;
            const std::int32_t origin[3] = {static_cast<std::int32_t>(static_cast<std::int64_t>(pos[0]) << s),
                                            static_cast<std::int32_t>(static_cast<std::int64_t>(pos[1]) << s),
                                            static_cast<std::int32_t>(static_cast<std::int64_t>(pos[2]) << s)};
            mContentBounds.Merge(BrickContentBounds(bits, origin, s));
        });
    }
    mVoxelCount = count;
    mStatsValid = true;
    // With no voxels found, the bounds become a cube of 8192 units around the centre, so they are
    // never left empty by a finished recount.
    if (mContentBounds.IsEmpty()) {
        for (int a = 0; a < 3; ++a) {
            mContentBounds.min[a] = mCentre[a] - 4096;
            mContentBounds.max[a] = mCentre[a] + 4096;
        }
    }
    std::int64_t h[3];
    bool zero = false;
    for (int a = 0; a < 3; ++a) {
        // The farther face on each axis gives the half extent, which makes the centred box
        // symmetric and still covers the content. With centre 100 and bounds 90 to 130, the half
        // extent is 30 and the box runs from 70 to 130.
        const std::int64_t lo = std::llabs(static_cast<std::int64_t>(mContentBounds.min[a]) - mCentre[a]);
        const std::int64_t hi = std::llabs(static_cast<std::int64_t>(mContentBounds.max[a]) - mCentre[a]);
        h[a] = lo > hi ? lo : hi;
        zero = zero || h[a] == 0;
    }
    for (int a = 0; a < 3; ++a) {
        // If the half extent is 0 on one axis, all three axes switch to 2^v, or 1 for a negative
        // v, so the box does not collapse.
        const std::int64_t half = zero ? (std::int64_t{1} << (v < 0 ? 0 : v)) : h[a];
        mCentredBounds.min[a] = static_cast<std::int32_t>(mCentre[a] - half);
        mCentredBounds.max[a] = static_cast<std::int32_t>(mCentre[a] + half);
    }
}

std::uint64_t VoxelDataResource::GetVoxelCount() {
    UpdateStats();
    return mVoxelCount;
}

double VoxelDataResource::GetVolumePerc() {
    // Leaves before the division when no total volume is known, which also spares the recount.
    if (mTotalVolume == 0)
        return 0.0;
    UpdateStats();
    return static_cast<double>(mVoxelCount) / static_cast<double>(mTotalVolume) * 100.0;
}

double VoxelDataResource::GetVolume() {
    UpdateStats();
    return static_cast<double>(mVoxelCount);
}

float VoxelDataResource::GetLoadLodScale() const { return std::pow(2.0f, static_cast<float>(mLodLevel)); }

// Each LOD step doubles the size: level 0 gives 1/128, level 7 gives 1.
float VoxelDataResource::GetVoxelSize() const { return 1.0f / std::pow(2.0f, static_cast<float>(7 - mLodLevel)); }

// Adds a margin of 1024 units on each side and stops at the 32-bit limits instead of overflowing.
// It reads the cached bounds as they are, so UpdateStats has to run first, as it does in Save.
VoxelBox VoxelDataResource::CopyBox() const {
    VoxelBox box;
    if (!mContentBounds.IsEmpty()) {
        for (int a = 0; a < 3; ++a) {
            box.min[a] = mContentBounds.min[a] > INT32_MIN + 1024 ? mContentBounds.min[a] - 1024 : INT32_MIN;
            box.max[a] = mContentBounds.max[a] < INT32_MAX - 1024 ? mContentBounds.max[a] + 1024 : INT32_MAX;
        }
        return box;
    }
    for (int a = 0; a < 3; ++a) {
        box.min[a] = 0;
        box.max[a] = 8191;
    }
    return box;
}

bool VoxelDataResource::Save(const std::string& path, bool quick) {
    MainThreadWatchPause pause;
    YQ_LOG_PLACE(here); // the world scene writes the middle stages' messages here too
    const Clock::time_point total = Clock::now();
    Clock::time_point stage = total;
    YQ_LOG_INFO("VoxelDataResource::Save: saving to file {}, quick={}", path, quick);
    // Refused before a directory is created or the world is asked to write.
    if (mNotEditable) {
        YQ_LOG_INFO("VoxelDataResource::Save: only atlas objects can be saved");
        return false;
    }
    UpdateStats();
    AtlasSaveRequest request;
    request.path = path;
    request.quick = quick;
    request.atlasElement = mAtlasElement;
    request.terminalLod = mTerminalLod;
    request.copyBox = CopyBox();
    for (int a = 0; a < 3; ++a)
        request.centre[a] = mCentre[a];
    // The request points at this call's log place, and endStage captures the local stage timer by
    // reference. Neither may be used after Save returns.
    request.place = &here;
    request.endStage = [&stage] {
        const double seconds = SecondsSince(stage);
        stage = Clock::now();
        return seconds;
    };

    const FilePath target = FilePath::FromUtf8(path);
    FileSystem::CreateDir(target.GetParent());
    VoxelWorld* world = World();
    if (world == nullptr || !world->SaveAtlasObject(request)) {
        YQ_LOG_INFO("VoxelDataResource::Save: unable to save file {}", path);
        return false;
    }
    // Set only once the world reports success, so a failed save leaves the flag as it was.
    mSaved = true;
    // Each endStage call moves the stage start forward, so this line times only what followed the
    // last one.
    YQ_LOG_INFO("VoxelDataResource::Save: time to export KQ file : {}s", SecondsSince(stage));
    YQ_LOG_INFO("VoxelDataResource::Save: saved in {} s", SecondsSince(total));
    return true;
}

// Appends .kq unless the last component already ends in it: "house" becomes "house.kq" and
// "house.v2" becomes "house.v2.kq". A dot in a folder name does not count, and the comparison is
// case-sensitive, so "house.KQ" gets the ending too. The name itself is not checked here.
std::string VoxelDataResource::MakeFilePath(const Scene& scene, const std::string& name) {
    std::string path = scene.GetTessaryFolderText() + "Voxels/" + name;
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    const bool hasKq = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                       path.compare(dot + 1, std::string::npos, "kq") == 0;
    if (!hasKq)
        path += ".kq";
    return path;
}

// Returns an empty string for an acceptable name, otherwise the reason for refusal. It looks at
// the text alone; ResolveVoxelsPath then checks where the path really leads.
std::string VoxelDataResource::CheckVoxelsName(const std::string& name) {
    if (name.empty())
        return "empty file name";
    if (name.find('\0') != std::string::npos)
        return "file name holds a NUL character";
    // Must come before the single-slash test, which would also match and give the less exact
    // message.
    if (name.size() >= 2 && (name[0] == '/' || name[0] == '\\') && (name[1] == '/' || name[1] == '\\'))
        return "network paths are not allowed";
    if (name[0] == '/' || name[0] == '\\')
        return "absolute paths are not allowed";
    if (name.size() >= 2 && name[1] == ':')
        return "drive paths are not allowed";
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        // Whole components are compared, so "a..b" passes while "a/../b" is refused.
        if (name.compare(start, end - start, "..") == 0)
            return "'..' is not allowed in a path";
        start = end + 1;
    }
    return {};
}

// Returns the path in UTF-8, or an empty string with the reason in error. On success error is
// empty.
std::string VoxelDataResource::ResolveVoxelsPath(const Scene& scene, const std::string& name, std::string& error) {
    error = CheckVoxelsName(name);
    if (!error.empty())
        return {};
    FilePath path = FilePath::FromUtf8(MakeFilePath(scene, name));
    path.NormalizeSlashes();
    std::error_code ec;
    // weakly_canonical resolves links in the part that exists and accepts a missing tail, so a
    // file that is still to be created can be checked as well.
    const std::filesystem::path folder = std::filesystem::weakly_canonical(scene.GetVoxelsFolder().Native(), ec);
    if (ec || scene.GetVoxelsFolder().IsEmpty()) {
        error = "no tessary Voxels folder";
        return {};
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path.Native(), ec);
    // Catches a link within the folder that leads out of it, which the text check on the name
    // cannot see.
    if (ec || !IsInside(resolved, folder)) {
        error = "path leaves the tessary Voxels folder";
        return {};
    }
    return path.ToUTF8();
}

// Returns the updated asset, or null with the reason in *error when the caller passed a pointer.
// On success *error is not written, so test the returned pointer and not the text.
std::shared_ptr<Asset> VoxelDataResource::SaveAs(const std::string& name, bool overwrite, std::string* error) {
    auto fail = [&](std::string text) -> std::shared_ptr<Asset> {
        if (error)
            *error = std::move(text);
        return nullptr;
    };
    if (mScene == nullptr || !mScene->IsServerScene())
        return fail("Not a server scene");
    std::string refusal;
    const std::string path = ResolveVoxelsPath(*mScene, name, refusal);
    if (path.empty())
        return fail(refusal);
    const FilePath target = FilePath::FromUtf8(path);
    // Overwriting still refuses a directory, while without it anything that exists at the target
    // is refused.
    if (overwrite) {
        if (FileSystem::IsDirectory(target))
            return fail("Path is a directory");
    } else if (FileSystem::Exists(target)) {
        return fail("File already exists");
    }
    // The asset is updated only after the file was written, so a failed save never reaches that
    // step.
    if (!Save(path, false))
        return fail("Failed to save voxel data resource");
    return Assets::UpdateAssetByFile(path, 3, std::string(), Guid{}, false);
}

} // namespace yq::scene
