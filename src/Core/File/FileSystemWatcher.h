#pragma once
// FileSystemWatcher: reports what changes inside one folder and all of its subfolders
// (files and folders added, removed, modified, renamed) while the program runs; the
// ground of hot reloading.
//
// One thread of its own ("FileMonitor") blocks in the kernel's change notification
// (inotify, one watch per folder of the tree, kept in step as folders come and go)
// and turns each batch of change records into events in a queue. The owner polls the
// queue once per frame with TakeEvents; nothing is pushed to it.
//
// Rename pairing: an old-name record waits for its new-name record (matched by the
// kernel's move cookie, also when the pair is split between two reads); when an add,
// a remove, another old name or an unrelated batch comes first, the old name moved
// out of the tree and is reported Removed. A name moved in from outside is Added.

#include "Core/File/FilePath.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace yq {

class Thread;

class FileSystemWatcher {
public:
    enum Action : std::int32_t {
        Added = 1,    // created or moved in
        Removed = 2,  // deleted or moved out; also a rename whose new name never came
        Modified = 3, // size or last-write time changed
        Renamed = 4,  // new name inside the tree: path is the old path, newPath the new
    };

    struct Event {
        FilePath path;
        FilePath newPath; // only for Renamed
        Action action = Modified;
    };

    FileSystemWatcher();
    ~FileSystemWatcher(); // runs Stop
    FileSystemWatcher(const FileSystemWatcher&) = delete;
    FileSystemWatcher& operator=(const FileSystemWatcher&) = delete;

    // Starts watching `folder` and its subfolders. False when a monitor thread already
    // exists (nothing changes), when the folder is not a directory (warning, nothing
    // changes) or when it cannot be opened for change notification.
    bool Init(FilePath folder);
    // Ends watching and waits for the monitor thread. Safe at any time, also twice.
    void Stop();
    // A thread object exists and no stop was requested. Stays true after the thread
    // ended by itself (watched folder deleted) until Stop.
    bool IsRunning() const;
    // Every event queued since the previous call, oldest first, with full paths.
    std::vector<Event> TakeEvents();

    const FilePath& GetFolder() const { return folder_; }

private:
    struct Monitor; // the kernel handles and the folder-watch table

    void MonitorLoop();
    void Emit(Action action, const std::string& rel, const std::string& newRel);

    FilePath folder_;
    std::unique_ptr<Thread> thread_;
    std::mutex mutex_;
    std::vector<Event> events_; // relative paths while queued
    std::atomic<bool> stopRequested_{false};
    std::unique_ptr<Monitor> monitor_; // stands for the folder handle
};

} // namespace yq
