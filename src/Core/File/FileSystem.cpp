/*
 * Answers questions about files, changes and walks folders, finds free names, and reads or
 * replaces files that must lie below a given root. The first group wraps the standard library and
 * mostly turns its errors into a log line and a plain result. The functions working inside a root
 * compare names lexically first, then open, then ask the kernel what the descriptor really refers
 * to, so the check holds for the very file or folder in use. Replacing goes through a temporary
 * file that is renamed over the target. Three process-wide counters tally the work.
 */
#include "Core/File/FileSystem.h"
#include "Core/File/FilesInside.h"
#include "Core/File/UniqueFd.h"

#include "Core/Thread/Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <cerrno>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

namespace yq::FileSystem {
namespace {

// Plain tallies that guard no other data, so relaxed ordering is enough. GetOpCounters loads them
// one after another, and its three numbers may come from slightly different moments.
std::atomic<uint64_t> g_stat{0};
std::atomic<uint64_t> g_open{0};
std::atomic<uint64_t> g_dir{0};

// Follows links, so a link whose target is missing counts as not found. Errors are dropped instead
// of thrown, and an empty path is answered without asking the system.
std::filesystem::file_status StatusOf(const FilePath& p) {
    std::error_code ec;
    if (p.IsEmpty())
        return std::filesystem::file_status(std::filesystem::file_type::not_found);
    return std::filesystem::status(p.Native(), ec);
}

// The caller may set at most one of SkipExisting, OverwriteExisting and UpdateExisting: the
// standard library requires a single choice from that group.
std::filesystem::copy_options ToLibraryOptions(uint32_t o) {
    using co = std::filesystem::copy_options;
    co r = co::none;
    if (o & SkipExisting)
        r |= co::skip_existing;
    if (o & OverwriteExisting)
        r |= co::overwrite_existing;
    if (o & UpdateExisting)
        r |= co::update_existing;
    if (o & Recursive)
        r |= co::recursive;
    if (o & DirectoriesOnly)
        r |= co::directories_only;
    return r;
}

std::string Utf8OrRaw(const FilePath& p) {
    // Log lines must not throw on a name that is not UTF-8.
    return p.NativeText();
}

// Identifies a folder whatever path led to it. The device is part of it because inode numbers are
// unique only within one file system; the defaulted comparison gives std::set its order.
struct DirId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const DirId&) const = default;
};

// Folders a walk has entered. Links may lead to any folder, also to siblings and
// their links again: entering each folder once keeps a walk linear in the folders
// there are, where following every link could take exponential time.
using Visited = std::set<DirId>;

// True when the link at `p` resolves to a place inside `inside` (a canonical folder).
bool LinkStaysInside(const std::filesystem::path& p, const std::filesystem::path& inside) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(p, ec);
    if (ec)
        return false;
    const auto& t = target.native();
    const auto& r = inside.native();
    // The character after the prefix must be a separator. With "/data/a" as the folder,
    // "/data/a/x" passes, "/data/ab" fails on its 'b', and "/data/a" itself fails for not being
    // longer. A folder of "/" already ends in the separator.
    return t.size() > r.size() && t.compare(0, r.size(), r) == 0 && (r.back() == '/' || t[r.size()] == '/');
}

// Reports each entry before descending into it; direct entries have depth 0. A false from fn ends
// the walk at all levels, while a folder that cannot be read throws. The caller puts the starting
// folder into visited, or a link back to it would be entered once more. With inside set, links
// leading out of it are neither reported nor followed.
bool Walk(const FilePath& g, int depth, const std::function<bool(const FilePath&, int)>& fn,
          Visited& visited, const std::filesystem::path* inside = nullptr) {
    g_dir.fetch_add(1, std::memory_order_relaxed);
    std::error_code ec;
    std::filesystem::directory_iterator it(g.Native(), ec);
    if (ec)
        throw std::filesystem::filesystem_error("directory_iterator::directory_iterator",
                                                g.Native(), ec);
    // The loop header does not advance: each way round has to call increment itself and check ec,
    // because a failed increment turns the iterator into the end and would look like a finished
    // folder.
    for (; it != std::filesystem::directory_iterator();) {
        // Built from the folder as the caller spelled it plus the bare name, so reported paths
        // keep the caller's prefix.
        const FilePath entry = g.Append(FilePath(it->path().filename()));
        std::error_code lec;
        if (inside && it->is_symlink(lec) && !LinkStaysInside(it->path(), *inside)) {
            it.increment(ec);
            if (ec)
                throw std::filesystem::filesystem_error("directory_iterator::operator++", g.Native(), ec);
            continue;
        }
        if (!fn(entry, depth))
            return false;
        std::error_code sec;
        // Asked after fn has run, and through links. A missing target is no error here, as the
        // entry may be a dangling link or something fn has just deleted.
        const auto st = std::filesystem::status(it->path(), sec);
        if (sec && sec != std::errc::no_such_file_or_directory)
            throw std::filesystem::filesystem_error("directory_entry::status", it->path(), sec);
        if (!sec && std::filesystem::is_directory(st)) {
            // If this stat fails the folder is entered without being recorded, and opening it then
            // decides whether there is an error to throw.
            struct stat sb {};
            // A folder already entered (through a link or on its own) is reported but
            // not entered again.
            const bool enter = ::stat(it->path().c_str(), &sb) != 0 || visited.insert(DirId{sb.st_dev, sb.st_ino}).second;
            if (enter && !Walk(entry, depth + 1, fn, visited, inside))
                return false;
        }
        it.increment(ec);
        if (ec)
            throw std::filesystem::filesystem_error("directory_iterator::operator++", g.Native(),
                                                    ec);
    }
    return true;
}

} // namespace

std::string OpCounters::ToString() const {
    // Three stats, two opens and one folder give "6 fs ops (3 stat, 2 open, 1 dir)".
    return fmt::format("{} fs ops ({} stat, {} open, {} dir)", stat + open + dir, stat, open, dir);
}

void CountStatOp() { g_stat.fetch_add(1, std::memory_order_relaxed); }
void CountOpenOp() { g_open.fetch_add(1, std::memory_order_relaxed); }

OpCounters GetOpCounters() {
    OpCounters c;
    c.stat = g_stat.load(std::memory_order_relaxed);
    c.open = g_open.load(std::memory_order_relaxed);
    c.dir = g_dir.load(std::memory_order_relaxed);
    return c;
}

bool Exists(const FilePath& path) {
    CountStatOp();
    return std::filesystem::exists(StatusOf(path));
}

bool IsFile(const FilePath& path) {
    CountStatOp();
    return std::filesystem::is_regular_file(StatusOf(path));
}

bool IsDirectory(const FilePath& path) {
    CountStatOp();
    return std::filesystem::is_directory(StatusOf(path));
}

// The destination comes first, the reverse of the library call below. Without an option for
// existing files, a target file that is already there makes the copy fail.
bool Copy(const FilePath& destination, const FilePath& source, uint32_t options) {
    std::error_code ec;
    std::filesystem::copy(source.Native(), destination.Native(), ToLibraryOptions(options), ec);
    if (ec) {
        YQ_LOG_ERROR("FileSystem::Copy() from '{}' to '{}' failed with message : {}",
                     Utf8OrRaw(source), Utf8OrRaw(destination), ec.message());
        return false;
    }
    return true;
}

bool CreateDir(const FilePath& path) {
    std::error_code ec;
    // An empty path is made an error by hand. A folder that already exists is a success, since ec
    // is tested and not the library's return value, which is false in that case.
    if (path.IsEmpty())
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    else
        std::filesystem::create_directories(path.Native(), ec);
    if (ec) {
        YQ_LOG_INFO("FilePath::CreateDirectory() '{}' failed with message : {}", Utf8OrRaw(path),
                    ec.message());
        return false;
    }
    return true;
}

int64_t GetFileSize(const FilePath& path) {
    struct stat sb {};
    if (path.IsEmpty() || ::stat(path.NativeText().c_str(), &sb) != 0) {
        // errno is taken before anything is logged, as logging may change it.
        const std::error_code ec(path.IsEmpty() ? ENOENT : errno, std::system_category());
        YQ_LOG_DEBUG("getting size of file '{}' failed with message : {}", Utf8OrRaw(path),
                     ec.message());
        return -1;
    }
    return static_cast<int64_t>(sb.st_size);
}

// Deletes a folder with all it holds, but a link only as a link. An empty or missing path counts
// as removed.
bool Remove(const FilePath& path) {
    std::error_code ec;
    if (!path.IsEmpty())
        std::filesystem::remove_all(path.Native(), ec);
    if (ec) {
        YQ_LOG_ERROR("FileSystem::Remove() '{}' failed with message : {}", Utf8OrRaw(path),
                     ec.message());
        return false;
    }
    return true;
}

bool Rename(const FilePath& destination, const FilePath& source) {
    std::error_code ec;
    std::filesystem::rename(source.Native(), destination.Native(), ec);
    if (ec == std::errc::cross_device_link) {
        // Another volume: copy, then delete the source.
        ec.clear();
        std::filesystem::copy(source.Native(), destination.Native(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing,
                              ec);
        // The source goes only after a complete copy, so a failed copy leaves it whole, possibly
        // beside a partial destination.
        if (!ec)
            std::filesystem::remove_all(source.Native(), ec);
    }
    if (ec) {
        YQ_LOG_ERROR("FileSystem::Rename() '{}' to '{}' failed with message : {}",
                     Utf8OrRaw(source), Utf8OrRaw(destination), ec.message());
        return false;
    }
    return true;
}

// False means that the folder is missing or that fn stopped the walk. The starting folder is
// recorded first, so links back to it are reported but not entered.
bool ForEachInDirectory(const FilePath& folder, std::function<bool(const FilePath&, int)> fn) {
    if (!Exists(folder) || !IsDirectory(folder))
        return false;
    Visited visited;
    struct stat sb {};
    if (::stat(folder.NativeText().c_str(), &sb) == 0)
        visited.insert(DirId{sb.st_dev, sb.st_ino});
    return Walk(folder, 0, fn, visited);
}

bool ForEachInDirectoryInside(const FilePath& folder, std::function<bool(const FilePath&, int)> fn) {
    if (!Exists(folder) || !IsDirectory(folder))
        return false;
    std::error_code ec;
    // Resolved once before the walk, because LinkStaysInside compares resolved targets with it as
    // text.
    const std::filesystem::path inside = std::filesystem::canonical(folder.Native(), ec);
    if (ec)
        return false;
    Visited visited;
    struct stat sb {};
    if (::stat(folder.NativeText().c_str(), &sb) == 0)
        visited.insert(DirId{sb.st_dev, sb.st_ino});
    return Walk(folder, 0, fn, visited, &inside);
}

std::vector<FilePath> ListDirectory(const FilePath& folder, const std::set<std::string>& extensions,
                                    int maxDepth) {
    std::vector<FilePath> result;
    ForEachInDirectory(folder, [&](const FilePath& path, int depth) {
        // Deeper entries are skipped by returning true, since false would end the whole walk. The
        // limit thus shortens the result, not the walk: 0 keeps direct files only, and a negative
        // value keeps all depths.
        if (maxDepth >= 0 && depth > maxDepth)
            return true;
        if (!IsFile(path))
            return true;
        // The match is exact, so the set must hold extensions with their dot and in the same case,
        // such as ".png".
        if (!extensions.empty() && !extensions.contains(path.GetExtension().ToUTF8()))
            return true;
        result.push_back(path.GetRelativePath(folder));
        return true;
    });
    return result;
}

// A name without a number counts as number 1, so a taken "shot.png" leads to "shot 2.png", then
// "shot 3.png".
FilePath MakeUniquePath(const FilePath& path) {
    // The number is a 32-bit signed one, and its successor must be one too.
    return MakeNumberedPath(path, 1, 2147483646, SIZE_MAX);
}

// Gives path itself when it is free, otherwise counts its trailing number up until a name is free.
// An empty path comes back once maxTries new names were all taken. The result is not reserved:
// another program may take the name before the caller creates it.
FilePath MakeNumberedPath(const FilePath& path, int64_t bare, int64_t maxNumber, size_t maxTries) {
    maxNumber = std::clamp<int64_t>(maxNumber, 0, INT64_MAX - 1); // N + 1 stays representable
    const auto taken = [](const FilePath& p) {
        CountStatOp();
        struct stat sb {};
        // lstat does not follow links, so a dangling link also counts as taken.
        return ::lstat(p.NativeText().c_str(), &sb) == 0;
    };
    FilePath r = path;
    for (size_t tries = 0; taken(r); ++tries) {
        if (tries >= maxTries)
            return FilePath();
        std::string stem = r.GetStem().ToUTF8();
        const FilePath ext = r.GetExtension();
        size_t d = stem.size();
        while (d > 0 && stem[d - 1] >= '0' && stem[d - 1] <= '9')
            --d;
        // The trailing digits are a number when their value is at most maxNumber,
        // leading zeros or not; a larger value stays part of the name.
        int64_t value = 0;
        bool fits = d < stem.size();
        for (size_t i = d; fits && i < stem.size(); ++i) {
            const int digit = stem[i] - '0';
            // Tests before multiplying, so value cannot overflow. With a maximum of 2147483646 the
            // digits 2147483646 still fit, as 2147483640 is not above 2147483646 - 6; a last digit
            // of 7 does not fit, and the name then gets a new number after it.
            if (value > maxNumber / 10 || value * 10 > maxNumber - digit)
                fits = false;
            else
                value = value * 10 + digit;
        }
        int64_t n = bare;
        if (fits) {
            n = value;
            stem.resize(d);
        }
        // A single space separates name and number: "img007" becomes "img 8", and "img 7" keeps
        // the space it has. A stem of digits only is empty by now, so "5" becomes "6".
        if (!stem.empty() && stem.back() != ' ')
            stem += ' ';
        stem += std::to_string(n + 1);
        const std::string name = stem + ext.ToUTF8();
        r = r.GetParent().JoinUTF8(name);
    }
    return r;
}

// Creates an empty file readable and writable by its owner only and returns its path; deleting it
// is up to the caller. A failed creation gives an empty path, but a missing temporary folder
// throws.
FilePath GetTempFilePath(const std::string& prefix, const FilePath& folder) {
    FilePath dir = folder;
    if (dir.IsEmpty()) {
        std::error_code ec;
        std::filesystem::path t = std::filesystem::temp_directory_path(ec);
        if (ec)
            throw std::filesystem::filesystem_error("temp_directory_path", ec);
        dir = FilePath(std::move(t));
    }
    static std::mutex s_mutex;
    static std::mt19937* s_gen = nullptr;
    constexpr int kMaxAttempts = 1000;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        std::string name = prefix;
        {
            // The generator is shared by all threads and is not made for concurrent use, so
            // seeding and drawing both happen under the lock.
            std::lock_guard lock(s_mutex);
            if (!s_gen) {
                static std::mt19937 gen(std::random_device{}());
                s_gen = &gen;
            }
            std::uniform_int_distribution<int> letter(0, 25);
            for (int i = 0; i < 15; ++i)
                name += static_cast<char>('A' + letter(*s_gen));
        }
        const FilePath candidate = dir.JoinUTF8(name);
        CountStatOp();
        // Exclusive creation: the name is ours once this succeeds, whatever runs beside.
        const int fd = ::open(candidate.NativeText().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                              0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a name that is already taken is worth another draw; a missing or read-only folder
        // would fail the same way each time.
        if (errno != EEXIST) {
            const std::error_code ec(errno, std::system_category());
            YQ_LOG_ERROR("FileSystem::GetTempFilePath() cannot create '{}': {}",
                         Utf8OrRaw(candidate), ec.message());
            return {};
        }
    }
    YQ_LOG_ERROR("FileSystem::GetTempFilePath() found no free name in '{}'", Utf8OrRaw(dir));
    return {};
}

// ---- files inside a content folder ----------------------------------------------------

namespace {

// The path the open descriptor really names (links resolved by the kernel).
std::string OpenedPath(int fd) {
    char buf[4096];
    const std::string link = fmt::format("/proc/self/fd/{}", fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // A completely filled buffer may hold a cut-off path, so it counts as a failure. The empty
    // result is refused by InsideReal.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

// The root with links resolved, without a trailing '/' (the root "/" stays "/").
std::string RealRoot(const std::string& root) {
    // With a null second argument realpath allocates the result, which has to be freed here. A
    // root that does not exist gives an empty string, which the callers treat as a failure.
    char* real = ::realpath(root.c_str(), nullptr);
    if (real == nullptr)
        return {};
    std::string r(real);
    std::free(real);
    return r;
}

// Compares two resolved paths as text; rootItself decides whether the root counts as inside. The
// root "/" needs its own case because it already ends in the separator that the last test looks
// for behind the prefix.
bool InsideReal(const std::string& opened, const std::string& realRoot, bool rootItself) {
    if (opened.empty() || realRoot.empty())
        return false;
    if (opened == realRoot)
        return rootItself;
    if (realRoot == "/")
        return opened.size() > 1 && opened[0] == '/';
    return opened.size() > realRoot.size() && opened.compare(0, realRoot.size(), realRoot) == 0 &&
           opened[realRoot.size()] == '/';
}

// The steps from root to path, or nothing when path is not below root.
std::optional<std::vector<std::string>> StepsBelow(const std::string& root, const std::string& path) {
    // Works on the text alone. The path has to include the root: with root "data",
    // "data/x/../a/b.txt" gives the steps a and b.txt, while "b.txt" becomes "../b.txt" and is
    // refused. A trailing slash leaves no file name and is refused too.
    const std::filesystem::path r = std::filesystem::path(root).lexically_normal();
    const std::filesystem::path p = std::filesystem::path(path).lexically_normal();
    const std::filesystem::path rel = p.lexically_relative(r);
    std::vector<std::string> steps;
    for (const std::filesystem::path& part : rel) {
        const std::string s = part.string();
        if (s.empty() || s == ".")
            continue;
        if (s == "..")
            return std::nullopt;
        steps.push_back(s);
    }
    if (steps.empty() || rel.empty() || p.filename().empty())
        return std::nullopt;
    return steps;
}

} // namespace

namespace {

// Opens the root, then the first `count` steps below it, each from the folder before:
// missing folders are made, a step that is a link is taken only when the folder it
// opens lies inside the root. An invalid descriptor (with `error` set) otherwise.
UniqueFd OpenFoldersInside(const std::string& root, const std::string& realRoot,
                           const std::vector<std::string>& steps, size_t count, std::string& error) {
    CountOpenOp();
    // Each later name is looked up in a folder already held open, so renaming a parent meanwhile
    // cannot redirect the remaining steps.
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) {
        error = fmt::format("cannot open the folder '{}': {}", root, std::strerror(errno));
        return UniqueFd();
    }
    for (size_t i = 0; i < count; ++i) {
        const char* name = steps[i].c_str();
        CountOpenOp();
        UniqueFd next(::openat(dir.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Made when missing; another writer making it at the same moment is as good.
        if (next.Get() < 0 && errno == ENOENT && (::mkdirat(dir.Get(), name, 0777) == 0 || errno == EEXIST))
            next.Reset(::openat(dir.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Both codes are tested because a link opened with these flags may report either. A plain
        // file under that name also gets here; the second open fails on it again and the error
        // below reports it.
        if (next.Get() < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            // A link to a folder: taken only when the folder it opens lies inside.
            next.Reset(::openat(dir.Get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (next.Get() >= 0 && !InsideReal(OpenedPath(next.Get()), realRoot, true)) {
                error = fmt::format("'{}' leads outside '{}' through a link", steps[i], root);
                return UniqueFd();
            }
        }
        if (next.Get() < 0) {
            error = fmt::format("cannot open the folder '{}': {}", steps[i], std::strerror(errno));
            return UniqueFd();
        }
        // The folder just checked becomes the one in which the next name is looked up.
        dir.Reset(next.Release());
    }
    return dir;
}

std::string RootOr(const std::string& root) { return root.empty() ? std::string(".") : root; }

} // namespace

// Prepares the replacement: folders are opened and made, then an empty temporary is created for
// the caller to fill through its descriptor. The root itself must already exist, while missing
// folders below it are made. On failure error_ is set and file_ stays invalid.
FileReplacement::FileReplacement(const std::string& rootFolder, const std::string& path, unsigned permissions,
                                 const std::string& temporaryStem) {
    const std::string root = RootOr(rootFolder);
    const auto steps = StepsBelow(root, path);
    const std::string realRoot = RealRoot(root);
    if (!steps || realRoot.empty()) {
        error_ = fmt::format("'{}' is not a file below '{}'", path, root);
        return;
    }
    folder_ = OpenFoldersInside(root, realRoot, *steps, steps->size() - 1, error_);
    if (!folder_.Valid())
        return;
    // A fresh file of its own beside the target: a crash leaves the old file whole,
    // two writers of one target never share a temporary, and a link or a pipe
    // standing under a name is never written through.
    name_ = steps->back();
    static std::atomic<uint32_t> serial{0};
    for (int attempt = 0; attempt < 16 && !file_.Valid(); ++attempt) {
        // The name is cut to 200 bytes so the temporary stays within the usual limit of 255: 1 +
        // 200 + 5 + 12 hexadecimal digits make 218. The mask on the serial keeps its part at four
        // digits.
        const std::string stem = temporaryStem.empty() ? "." + name_.substr(0, 200) + ".tmp." : temporaryStem;
        temporary_ = fmt::format("{}{:08x}{:04x}", stem,
                                 static_cast<uint32_t>(std::random_device{}()),
                                 serial.fetch_add(1, std::memory_order_relaxed) & 0xffffu);
        CountOpenOp();
        file_.Reset(::openat(folder_.Get(), temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(permissions)));
        if (!file_.Valid() && errno != EEXIST)
            break;
    }
    if (!file_.Valid()) {
        error_ = std::strerror(errno);
        // Must be cleared, because after a clash the name belongs to someone else's file, which
        // the destructor would otherwise delete.
        temporary_.clear();
        return;
    }
    // The temporary's path in the caller's own spelling; the file operations here use the bare
    // name relative to folder_.
    const std::string parent = std::filesystem::path(path).parent_path().string();
    shownTemporary_ = parent.empty() ? temporary_ : parent + "/" + temporary_;
}

// A name still held means there was no successful Commit, so the temporary is removed and the
// target stays as it was.
FileReplacement::~FileReplacement() {
    if (!temporary_.empty() && folder_.Valid())
        ::unlinkat(folder_.Get(), temporary_.c_str(), 0);
}

bool FileReplacement::Commit() {
    if (!file_.Valid() || temporary_.empty()) {
        if (error_.empty())
            error_ = "no temporary file";
        return false;
    }
    // The data must be on the disk before the rename, or a crash could leave the target's name on
    // incomplete content. The rename swaps old for new in one step. If either call fails,
    // temporary_ keeps its name for the destructor to clean up.
    if (::fsync(file_.Get()) != 0 ||
        ::renameat(folder_.Get(), temporary_.c_str(), folder_.Get(), name_.c_str()) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    temporary_.clear();
    // The new name is on the disk once its folder is.
    ::fsync(folder_.Get());
    file_.Reset();
    return true;
}

bool WriteFileInside(const std::string& rootFolder, const std::string& path, std::string_view bytes,
                     unsigned permissions) {
    // Each early return below relies on this object's destructor to remove the temporary; the
    // target changes only in Commit.
    FileReplacement file(rootFolder, path, permissions);
    if (!file.IsOpen()) {
        YQ_LOG_ERROR("FileSystem: cannot write '{}': {}", path, file.Error());
        return false;
    }
    if (!WriteAllTo(file.Descriptor(), bytes)) {
        YQ_LOG_ERROR("FileSystem: writing '{}' failed: {}", path, std::strerror(errno));
        return false;
    }
    if (!file.Commit()) {
        YQ_LOG_ERROR("FileSystem: writing '{}' failed: {}", path, file.Error());
        return false;
    }
    return true;
}

// Uses the path's own folder as the root, so a single step remains and no folder is made: it must
// exist. For "a.txt" the root is ".".
bool ReplaceFile(const std::string& path, std::string_view bytes, unsigned permissions) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return WriteFileInside(folder.empty() ? std::string(".") : folder, path, bytes, permissions);
}

bool CreateFolderInside(const std::string& rootFolder, const std::string& path) {
    const std::string root = RootOr(rootFolder);
    std::string folder = path;
    // StepsBelow refuses a path ending in a slash, so trailing ones are removed, except when the
    // path is "/" itself.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string realRoot = RealRoot(root);
    std::vector<std::string> steps;
    // Asking for the root itself leaves steps empty, and it is only opened. The second comparison
    // adds a slash to both sides, so "data" and "data/" count as the same folder.
    if (std::filesystem::path(folder).lexically_normal() != std::filesystem::path(root).lexically_normal() &&
        std::filesystem::path(folder + "/").lexically_normal() != std::filesystem::path(root + "/").lexically_normal()) {
        const auto below = StepsBelow(root, folder);
        if (!below) {
            YQ_LOG_ERROR("FileSystem: '{}' is not a folder below '{}' - not made", path, root);
            return false;
        }
        steps = *below;
    }
    std::string error;
    // All steps are folders here, so the full count is passed, where FileReplacement leaves out
    // the last one as the file name.
    if (realRoot.empty() || !OpenFoldersInside(root, realRoot, steps, steps.size(), error).Valid()) {
        YQ_LOG_ERROR("FileSystem: cannot make the folder '{}': {}", path, error.empty() ? "no root" : error);
        return false;
    }
    return true;
}

// Fills out only on success. The flag outside tells a file reached through a link leading out of
// the root from other failures, which return false without a log line.
bool ReadFileInside(const std::string& rootFolder, const std::string& path, std::string& out, bool* outside) {
    const std::string root = RootOr(rootFolder);
    if (outside != nullptr)
        *outside = false;
    const std::string realRoot = RealRoot(root);
    if (!StepsBelow(root, path) || realRoot.empty())
        return false;
    CountOpenOp();
    // Links are followed here and judged afterwards by what was opened. Without O_NONBLOCK,
    // opening a pipe that has no writer would wait; the regular-file test below then turns it
    // away.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0)
        return false;
    struct stat sb {};
    if (::fstat(file.Get(), &sb) != 0 || !S_ISREG(sb.st_mode))
        return false;
    if (!InsideReal(OpenedPath(file.Get()), realRoot, false)) {
        if (outside != nullptr)
            *outside = true;
        YQ_LOG_ERROR("FileSystem: '{}' opens a file outside '{}' - not read", path, root);
        return false;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        // Reads until read returns 0 instead of trusting the size from fstat, so a file that grows
        // or shrinks meanwhile is handled. A call interrupted by a signal is repeated.
        const ssize_t n = ::read(file.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    out = std::move(data);
    return true;
}

} // namespace yq::FileSystem
