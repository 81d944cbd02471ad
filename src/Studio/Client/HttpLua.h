#pragma once
// HTTP GET, POST and downloads for Lua scripts without blocking the frame. A request
// is queued with the Lua function that wants its answer; the transfer runs as a job
// on the long-task pool; the answer comes back through a locked completion queue and
// is handed to the owner on a later frame by GetFinishedRequests, which also writes
// downloaded files and registers them as assets.
//
// Every request carries the owner's Lua generation (changed whenever the owner
// rebuilds its Lua state): answers of an older generation are never delivered and
// never write a file. Reset and Shutdown cancel transfers in flight; jobs hold the
// queue and the cancel flag they were submitted with, so they may outlive both.

#include "Core/Script/LuaRef.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace yq {
class Asset;
class ThreadPool;
} // namespace yq

namespace yq::studio {

struct HttpResult {
    bool success = false;
    std::string message;
    int32_t status = 0;
    std::shared_ptr<Asset> asset;
    std::string body;        // downloads only; moved out when written
    std::string destination; // downloads only (UTF-8 path)
};

class HttpLua {
public:
    using Headers = std::vector<std::string>;
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    struct PendingRequest {
        lua::LuaRef onResponse;
        std::string url;
        std::string message;
        bool success = false;
        int32_t status = 0;
        int32_t generation = 0;
        std::shared_ptr<Asset> asset;
        uint32_t id = 0;
        bool done = false;
    };

    struct Completion {
        int32_t id = 0; // -1: a probe, never handed back
        std::string url;
        HttpResult result;
    };

    struct CompletionQueue {
        std::mutex mutex;
        std::deque<Completion> items;
        bool closed = false;
        void Push(Completion c);
    };

    // pool: where transfers run; null means the process's long pool.
    explicit HttpLua(ThreadPool* pool = nullptr);
    ~HttpLua();
    HttpLua(const HttpLua&) = delete;
    HttpLua& operator=(const HttpLua&) = delete;

    void Get(const std::string& url, lua::LuaRef onResponse, int32_t generation);
    // headers: a Lua array of complete header lines; a non-text element throws and
    // nothing is started.
    void GetWithHeaders(const std::string& url, const lua::LuaRef& headers,
                        lua::LuaRef onResponse, int32_t generation);
    void GetWithHeaders(const std::string& url, Headers headers, lua::LuaRef onResponse,
                        int32_t generation);
    void GetAuthed(const std::string& url, const std::string& token, lua::LuaRef onResponse,
                   int32_t generation);
    void Post(const std::string& url, const lua::LuaRef& headers, std::string body,
              lua::LuaRef onResponse, int32_t generation);
    void Post(const std::string& url, Headers headers, std::string body, lua::LuaRef onResponse,
              int32_t generation);
    void Download(const std::string& url, lua::LuaRef onResponse, int32_t generation,
                  std::string destination);
    void DownloadWithHeaders(const std::string& url, const lua::LuaRef& headers,
                             lua::LuaRef onResponse, int32_t generation, std::string destination);
    void DownloadWithHeaders(const std::string& url, Headers headers, lua::LuaRef onResponse,
                             int32_t generation, std::string destination);
    void AddCompletedRequest(const std::string& url, lua::LuaRef onResponse, int32_t generation,
                             HttpResult result);

    // Every finished entry of this generation, in submission order; entries of other
    // generations are dropped.
    std::vector<PendingRequest> GetFinishedRequests(int32_t generation);

    // Calls an entry's Lua function with (success, response, statusCode, asset) in a
    // protected call; an error it raises is logged, a non-function is skipped.
    static void CallBack(const PendingRequest& p);

    void Reset();
    void Shutdown();

    // Where a server reports its usage, with its token and server id; empty when not
    // given. Nothing in this build reports usage; the token is a secret and is never
    // logged.
    struct UsageReporting {
        std::string url;
        std::string token;
        std::string serverId;
    };
    void SetUsageReporting(UsageReporting usage) { usage_ = std::move(usage); }
    const UsageReporting& GetUsageReporting() const { return usage_; }

    void StartShutdownProbe(int port);
    void StartDownloadResetProbe(int port, const std::string& destination, int32_t generation);

    std::size_t PendingCount() const { return pending_.size(); }

private:
    UsageReporting usage_;
    using Task = std::function<HttpResult(const CancelFlag&)>;
    uint32_t AddPendingRequest(lua::LuaRef onResponse, int32_t generation, const std::string& url);
    void SubmitRequest(const std::string& url, int32_t id, Task task);
    void CompleteRequest(uint32_t id, HttpResult result);
    void CloseQueue();

    ThreadPool* pool_ = nullptr;
    std::vector<PendingRequest> pending_;
    uint32_t lastId_ = 0;
    CancelFlag cancel_;
    std::shared_ptr<CompletionQueue> queue_;
    bool shutDown_ = false;
};

} // namespace yq::studio
