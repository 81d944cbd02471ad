#include "Core/File/FileSystemWatcher.h"

#include "Core/File/FileSystem.h"
#include "Core/File/UniqueFd.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/Thread.h"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

// Index: Monitor (kernel handles, folder-watch table) - Init / Stop / TakeEvents -
// MonitorLoop (batch walk and rename pairing).

namespace yq {

namespace {

// The kernel reports new permissions, owners and link counts with the same record as
// a new write time (IN_ATTRIB); Modified stands only for size or write-time changes,
// so the last seen size and write time of each entry are kept to tell them apart. At
// most this many entries are kept; a change of attributes of an entry beyond them is
// reported as Modified, since nothing tells otherwise.
constexpr std::size_t kMaxStamps = std::size_t{1} << 18;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_DONT_FOLLOW;

std::string JoinRel(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir + "/" + name;
}

// True when `rel` is `dir` itself or lies below it.
bool IsSameOrBelow(const std::string& rel, const std::string& dir) {
    return rel == dir || (rel.size() > dir.size() && rel.compare(0, dir.size(), dir) == 0 && rel[dir.size()] == '/');
}

} // namespace

// The kernel side of one watch session: the inotify instance (our folder handle), the
// wake-up descriptor that Stop signals, and one watch per folder of the tree.
struct FileSystemWatcher::Monitor {
    UniqueFd inotify;
    UniqueFd wake;
    std::string root; // the watched folder as native text
    int rootWd = -1;
    std::unordered_map<int, std::string> dirs; // watch descriptor -> folder relative to root
    bool warnedLimit = false;

    struct Stamp {
        std::int64_t size = 0;
        std::int64_t writeTimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::unordered_map<std::string, Stamp> stamps; // entry relative to root -> last seen

    std::string Native(const std::string& rel) const { return rel.empty() ? root : root + "/" + rel; }

    std::optional<Stamp> Look(const std::string& rel) const {
        struct stat st {};
        if (::lstat(Native(rel).c_str(), &st) != 0)
            return std::nullopt;
        return Stamp{static_cast<std::int64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }

    void Remember(const std::string& rel) {
        if (rel.empty()) return;
        const std::optional<Stamp> now = Look(rel);
        const auto it = stamps.find(rel);
        if (!now) {
            if (it != stamps.end()) stamps.erase(it);
        } else if (it != stamps.end()) {
            it->second = *now;
        } else if (stamps.size() < kMaxStamps) {
            stamps.emplace(rel, *now);
        }
    }

    // After a change of attributes: whether size or write time differ from what was
    // last seen; the new values are kept. An entry already gone reports nothing (its
    // removal follows); one never seen cannot be told apart and counts as changed.
    bool SizeOrWriteTimeChanged(const std::string& rel) {
        const std::optional<Stamp> now = Look(rel);
        const bool gone = !now && (errno == ENOENT || errno == ENOTDIR);
        const auto it = stamps.find(rel);
        if (!now) {
            if (it != stamps.end()) stamps.erase(it);
            return !gone;
        }
        if (it == stamps.end()) {
            if (stamps.size() < kMaxStamps) stamps.emplace(rel, *now);
            return true;
        }
        const bool changed = !(it->second == *now);
        it->second = *now;
        return changed;
    }

    // An entry left the tree; a folder takes everything below it along.
    void Forget(const std::string& rel, bool isDir) {
        stamps.erase(rel);
        if (!isDir) return;
        for (auto it = stamps.begin(); it != stamps.end();)
            it = IsSameOrBelow(it->first, rel) ? stamps.erase(it) : std::next(it);
    }

    // An entry renamed inside the tree keeps what was seen of it.
    void Move(const std::string& from, const std::string& to, bool isDir) {
        std::vector<std::pair<std::string, Stamp>> moved;
        if (auto node = stamps.extract(from)) moved.emplace_back(to, node.mapped());
        if (isDir) {
            for (auto it = stamps.begin(); it != stamps.end();) {
                if (IsSameOrBelow(it->first, from)) {
                    moved.emplace_back(to + it->first.substr(from.size()), it->second);
                    it = stamps.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& [rel, stamp] : moved)
            stamps.insert_or_assign(std::move(rel), stamp);
    }

    // Watches one folder; the watch table keeps its relative path.
    int WatchOne(const std::string& rel) {
        const int wd = inotify_add_watch(inotify.Get(), Native(rel).c_str(), kWatchMask);
        if (wd < 0) {
            if ((errno == ENOSPC || errno == ENOMEM) && !warnedLimit) {
                warnedLimit = true;
                YQ_LOG_WARN("FileSystemWatcher: the system limit of watched folders is reached; "
                            "changes below {} are not reported", Native(rel));
            }
            return -1;
        }
        dirs[wd] = rel;
        return wd;
    }

    // Watches a folder and every folder below it (symbolic links are not followed, so a
    // link cycle cannot make the walk loop). With `found`, the relative paths of all
    // entries below the folder are collected too.
    void WatchTree(const std::string& rel, std::vector<std::string>* found) {
        if (WatchOne(rel) < 0) return;
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(
            Native(rel), std::filesystem::directory_options::skip_permission_denied, ec);
        const std::filesystem::recursive_directory_iterator end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string sub = JoinRel(rel, it->path().lexically_relative(Native(rel)).generic_string());
            if (found) found->push_back(sub);
            Remember(sub);
            std::error_code sec;
            if (it->is_directory(sec) && !it->is_symlink(sec)) WatchOne(sub);
        }
    }

    // Drops the watches of a folder that left the tree, and of every folder below it.
    void UnwatchTree(const std::string& rel) {
        for (auto it = dirs.begin(); it != dirs.end();) {
            if (it->first != rootWd && IsSameOrBelow(it->second, rel)) {
                inotify_rm_watch(inotify.Get(), it->first);
                it = dirs.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A folder renamed inside the tree keeps its watches; only their paths change.
    void RenameTree(const std::string& from, const std::string& to) {
        for (auto& [wd, rel] : dirs)
            if (wd != rootWd && IsSameOrBelow(rel, from)) rel = to + rel.substr(from.size());
    }
};

FileSystemWatcher::FileSystemWatcher() = default;

FileSystemWatcher::~FileSystemWatcher() { Stop(); }

bool FileSystemWatcher::Init(FilePath folder) {
    if (thread_) return false;
    if (!FileSystem::IsDirectory(folder)) {
        YQ_LOG_WARN("{} is not a directory", folder.ToUTF8());
        return false;
    }
    folder_ = std::move(folder);
    stopRequested_.store(false);
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    YQ_LOG_INFO("FileSystemWatcher::Init {}", folder_.ToUTF8());

    auto monitor = std::make_unique<Monitor>();
    monitor->inotify.Reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    monitor->wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    monitor->root = folder_.NativeText();
    while (monitor->root.size() > 1 && monitor->root.back() == '/') monitor->root.pop_back();
    if (!monitor->inotify.Valid() || !monitor->wake.Valid()) return false;
    // Every folder is watched before the thread starts, so changes made right after
    // Init returns are reported.
    monitor->WatchTree("", nullptr);
    monitor->rootWd = -1;
    for (const auto& [wd, rel] : monitor->dirs)
        if (rel.empty()) monitor->rootWd = wd;
    if (monitor->rootWd < 0) return false;

    monitor_ = std::move(monitor);
    thread_ = std::make_unique<Thread>("FileMonitor", [this] { MonitorLoop(); });
    return true;
}

void FileSystemWatcher::Stop() {
    stopRequested_.exchange(true);
    if (monitor_ && monitor_->wake.Valid()) {
        // The counter stays signalled until the thread ends, so a stop that arrives
        // between two waits of the monitor thread is seen by the next one.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(monitor_->wake.Get(), &one, sizeof one);
    }
    if (thread_) {
        thread_->Join();
        thread_.reset();
    }
    monitor_.reset(); // closes the inotify instance and every watch with it
}

bool FileSystemWatcher::IsRunning() const { return thread_ != nullptr && !stopRequested_.load(); }

std::vector<FileSystemWatcher::Event> FileSystemWatcher::TakeEvents() {
    std::vector<Event> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(events_);
    }
    for (Event& e : taken) {
        e.path = folder_.Append(e.path);
        if (e.action == Renamed) e.newPath = folder_.Append(e.newPath);
    }
    return taken;
}

void FileSystemWatcher::Emit(Action action, const std::string& rel, const std::string& newRel) {
    Event e;
    e.action = action;
    e.path = FilePath(std::filesystem::path(rel));
    if (action == Renamed) e.newPath = FilePath(std::filesystem::path(newRel));
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
}

void FileSystemWatcher::MonitorLoop() {
    Monitor& m = *monitor_;
    if (!m.inotify.Valid()) return;

    // The old name of a rename whose new name has not come yet.
    struct Pending {
        std::string rel;
        std::uint32_t cookie = 0;
        bool isDir = false;
    } pending;
    auto flushPending = [&] {
        if (pending.rel.empty()) return;
        Emit(Removed, pending.rel, {});
        m.Forget(pending.rel, pending.isDir);
        if (pending.isDir) m.UnwatchTree(pending.rel); // moved out of the tree
        pending = Pending{};
    };

    alignas(inotify_event) char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{m.inotify.Get(), POLLIN, 0}, {m.wake.Get(), POLLIN, 0}};
        const int pr = ::poll(fds, 2, -1);
        if (pr < 0) {
            if (errno == EINTR) continue;
            return; // the wait failed: the thread ends
        }
        if (fds[1].revents != 0 || stopRequested_.load()) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        const ssize_t n = ::read(m.inotify.Get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;

        // An old name that ended the previous batch moved out of the tree, unless this
        // batch opens with its new name (the kernel split the pair between two reads).
        {
            const auto* first = reinterpret_cast<const inotify_event*>(buffer);
            const bool pairsAcross = n >= static_cast<ssize_t>(sizeof(inotify_event)) &&
                                     (first->mask & IN_MOVED_TO) && !pending.rel.empty() &&
                                     first->cookie == pending.cookie;
            if (!pairsAcross) flushPending();
        }
        if (stopRequested_.load()) return;

        bool rootGone = false;
        // Only records that lie wholly inside the bytes read are visited.
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
            const ssize_t size = static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (off + size > n) break;
            off += size;

            if (ev->mask & IN_Q_OVERFLOW) {
                YQ_LOG_WARN("FileSystemWatcher: change queue overflowed, changes in {} were lost", m.root);
                continue;
            }
            const auto dir = m.dirs.find(ev->wd);
            if (dir == m.dirs.end()) continue; // a watch dropped earlier
            if (ev->mask & IN_IGNORED) {
                if (ev->wd == m.rootWd) rootGone = true;
                m.dirs.erase(dir);
                continue;
            }
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                if (ev->wd == m.rootWd) rootGone = true;
                continue; // other folders are reported through their parent's records
            }
            const std::string name = ev->len ? std::string(ev->name) : std::string();
            if (name.empty()) continue;
            const std::string rel = JoinRel(dir->second, name);
            const bool isDir = (ev->mask & IN_ISDIR) != 0;

            // A folder's write time moves with every name made, removed or moved in it.
            if (ev->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) m.Remember(dir->second);

            if (ev->mask & IN_CREATE) {
                flushPending();
                Emit(Added, rel, {});
                m.Remember(rel);
                if (isDir) {
                    // Entries made before the new folder's watch existed are reported here.
                    std::vector<std::string> found;
                    m.WatchTree(rel, &found);
                    for (const std::string& f : found) Emit(Added, f, {});
                }
            } else if (ev->mask & IN_DELETE) {
                flushPending();
                Emit(Removed, rel, {});
                m.Forget(rel, isDir);
            } else if (ev->mask & IN_MOVED_FROM) {
                flushPending();
                pending.rel = rel;
                pending.cookie = ev->cookie;
                pending.isDir = isDir;
            } else if (ev->mask & IN_MOVED_TO) {
                if (!pending.rel.empty() && pending.cookie == ev->cookie) {
                    Emit(Renamed, pending.rel, rel);
                    m.Move(pending.rel, rel, pending.isDir);
                    if (pending.isDir) m.RenameTree(pending.rel, rel);
                    pending = Pending{};
                } else {
                    // Moved in from outside the tree.
                    flushPending();
                    Emit(Added, rel, {});
                    m.Remember(rel);
                    if (isDir) m.WatchTree(rel, nullptr);
                }
            } else if (ev->mask & IN_MODIFY) {
                Emit(Modified, rel, {}); // a pending old name stays paired
                m.Remember(rel);
            } else if (m.SizeOrWriteTimeChanged(rel)) { // IN_ATTRIB
                Emit(Modified, rel, {});
            }
            if (stopRequested_.load()) return;
        }
        if (rootGone || stopRequested_.load()) return;
    }
}

} // namespace yq
