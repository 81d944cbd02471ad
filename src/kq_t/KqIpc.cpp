/*
 * Gives out numbered handles to POSIX named semaphores and shared memory, and turns a handle back
 * into its object through one locked table. Find returns a shared reference, so an object in use
 * on one thread outlives a CloseHandle on another. Mutex ownership is tracked in the object, on
 * top of the semaphore, and is known only inside this process. Views have their own address table
 * and lock, which lets them outlast their handle.
 */
#include "kq_t/KqIpc.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unordered_map>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct KqIpcObject {
    enum class Kind { Mutex, Mapping } kind;
    std::string name;
    bool created = false; // this handle made the name; it unlinks it on close

    // Mutex: the semaphore carries the exclusion between processes; the owner and
    // depth give the recursive, owner-checked release of the classic mutex.
    sem_t* sem = SEM_FAILED;
    // Guards owner and depth. It is not held while waiting on the semaphore, or the owner could
    // not get in to release.
    std::mutex ownerLock;
    std::thread::id owner;
    int depth = 0;

    // Mapping.
    int fd = -1;
    std::size_t bytes = 0;

    ~KqIpcObject() {
        if (kind == Kind::Mutex && sem != SEM_FAILED) {
            sem_close(sem);
            if (created) sem_unlink(name.c_str());
        } else if (kind == Kind::Mapping && fd >= 0) {
            ::close(fd);
            if (created) shm_unlink(name.c_str());
        }
    }
};

using ObjectPtr = std::shared_ptr<KqIpcObject>;

// The handle table: handle values are never reused, so a stale handle is refused.
struct HandleTable {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, ObjectPtr> objects;
    // Counting starts at 1, so the first handles issued cannot be mistaken for null.
    std::uintptr_t next = 1;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

KqIpcHandle Register(ObjectPtr obj) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> g(t.lock);
    const std::uintptr_t id = t.next++;
    t.objects.emplace(id, std::move(obj));
    return reinterpret_cast<KqIpcHandle>(id);
}

ObjectPtr Find(KqIpcHandle h) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(h));
    return it == t.objects.end() ? nullptr : it->second;
}

// Guards the map below, which keeps each view's length because munmap needs it and the caller
// passes only the address.
std::mutex gViewsLock;
std::map<void*, std::size_t>& Views() {
    static std::map<void*, std::size_t> views;
    return views;
}

// On false, errno tells why: EAGAIN from the zero-timeout try, ETIMEDOUT from the timed wait. Wait
// reads it straight after. A wait cut short by a signal (EINTR) is taken up again.
bool WaitSemaphore(sem_t* sem, std::uint32_t timeoutMs) {
    if (timeoutMs == KqIpc::kInfinite) {
        while (sem_wait(sem) != 0)
            if (errno != EINTR) return false;
        return true;
    }
    if (timeoutMs == 0) {
        while (sem_trywait(sem) != 0)
            if (errno != EINTR) return false;
        return true;
    }
    // sem_timedwait takes an absolute CLOCK_REALTIME time, so a retry after a signal keeps the
    // same deadline. Example: 1500 ms from 10 s + 700000000 ns gives 11 s + 1200000000 ns, carried
    // to 12 s + 200000000 ns, since the nanosecond field must stay below one second.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += long(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(sem, &deadline) != 0)
        if (errno != EINTR) return false;
    return true;
}

} // namespace

namespace KqIpc {

bool IsValidName(const char* name) {
    if (!name || name[0] != '/') return false;
    const std::size_t n = std::strlen(name);
    if (n < 2 || n > 201) return false;
    for (std::size_t i = 1; i < n; ++i) {
        const char c = name[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return !(n == 2 && name[1] == '.') && std::strcmp(name, "/..") != 0;
}

KqIpcHandle CreateMutex(const char* name) {
    if (!IsValidName(name)) return nullptr;
    bool created = true;
    // O_EXCL makes this open fail with EEXIST on an existing name, which is how created is
    // decided. The starting count of 1 means unowned.
    sem_t* sem = sem_open(name, O_CREAT | O_EXCL, 0600, 1);
    if (sem == SEM_FAILED && errno == EEXIST) {
        created = false;
        sem = sem_open(name, 0);
    }
    if (sem == SEM_FAILED) return nullptr;
    auto obj = std::make_shared<KqIpcObject>();
    obj->kind = KqIpcObject::Kind::Mutex;
    obj->name = name;
    obj->created = created;
    obj->sem = sem;
    return Register(std::move(obj));
}

std::uint32_t Wait(KqIpcHandle handle, std::uint32_t timeoutMs) {
    const ObjectPtr h = Find(handle);
    if (!h || h->kind != KqIpcObject::Kind::Mutex) return kWaitFailed;
    const auto self = std::this_thread::get_id();
    {
        // Re-entry leaves the semaphore alone: its count is already taken, and waiting again would
        // block the thread on itself. The depth belongs to this handle's object, so waits nest
        // only through the same handle.
        std::lock_guard<std::mutex> g(h->ownerLock);
        if (h->depth > 0 && h->owner == self) {
            ++h->depth;
            return kWaitObject0;
        }
    }
    if (!WaitSemaphore(h->sem, timeoutMs)) return errno == ETIMEDOUT || errno == EAGAIN ? kWaitTimeout : kWaitFailed;
    std::lock_guard<std::mutex> g(h->ownerLock);
    h->owner = self;
    h->depth = 1;
    return kWaitObject0;
}

bool ReleaseMutex(KqIpcHandle handle) {
    const ObjectPtr h = Find(handle);
    if (!h || h->kind != KqIpcObject::Kind::Mutex) return false;
    std::lock_guard<std::mutex> g(h->ownerLock);
    if (h->depth == 0 || h->owner != std::this_thread::get_id()) return false;
    if (--h->depth == 0) {
        // Only the outermost release posts. The owner is cleared first, so the mark of the next
        // thread to get the semaphore is not overwritten.
        h->owner = std::thread::id();
        return sem_post(h->sem) == 0;
    }
    return true;
}

KqIpcHandle CreateMapping(const char* name, std::size_t bytes) {
    if (!IsValidName(name) || bytes == 0) return nullptr;
    bool created = true;
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = shm_open(name, O_RDWR, 0);
    }
    if (fd < 0) return nullptr;
    struct stat st{};
    // An existing object is grown but not shrunk: with 4096 bytes there, a request for 1000 leaves
    // it alone and one for 8192 extends it. On failure the name is removed only if this call made
    // it.
    if (fstat(fd, &st) != 0 || (std::size_t(st.st_size) < bytes && ftruncate(fd, off_t(bytes)) != 0)) {
        ::close(fd);
        if (created) shm_unlink(name);
        return nullptr;
    }
    auto obj = std::make_shared<KqIpcObject>();
    obj->kind = KqIpcObject::Kind::Mapping;
    obj->name = name;
    obj->created = created;
    obj->fd = fd;
    obj->bytes = bytes;
    return Register(std::move(obj));
}

void* MapView(KqIpcHandle handle) {
    const ObjectPtr h = Find(handle);
    if (!h || h->kind != KqIpcObject::Kind::Mapping) return nullptr;
    void* p = mmap(nullptr, h->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, h->fd, 0);
    if (p == MAP_FAILED) return nullptr;
    std::lock_guard<std::mutex> g(gViewsLock);
    Views()[p] = h->bytes;
    return p;
}

bool UnmapView(void* view) {
    std::size_t bytes = 0;
    {
        std::lock_guard<std::mutex> g(gViewsLock);
        auto it = Views().find(view);
        if (it == Views().end()) return false;
        bytes = it->second;
        // Erased before munmap: once unmapped, the address can be given to a MapView on another
        // thread, whose new entry must survive.
        Views().erase(it);
    }
    return munmap(view, bytes) == 0;
}

bool CloseHandle(KqIpcHandle handle) {
    ObjectPtr obj;
    {
        HandleTable& t = Handles();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == t.objects.end()) return false;
        // With the entry gone no new reference can be taken from the table, so a use count of 1
        // below means this thread alone holds the object.
        obj = std::move(it->second);
        t.objects.erase(it);
    }
    // Another thread may still be inside Wait with this object: then the last
    // holder's destructor closes it. Otherwise close here and report the result.
    if (obj.use_count() > 1) return true;
    bool ok = true;
    if (obj->kind == KqIpcObject::Kind::Mutex) {
        ok = sem_close(obj->sem) == 0;
        // Marks the semaphore as closed, so the destructor does not close or unlink it a second
        // time.
        obj->sem = SEM_FAILED;
        if (obj->created) sem_unlink(obj->name.c_str());
    } else {
        ok = ::close(obj->fd) == 0;
        obj->fd = -1;
        if (obj->created) shm_unlink(obj->name.c_str());
    }
    return ok;
}

} // namespace KqIpc
