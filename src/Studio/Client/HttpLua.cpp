#include "Studio/Client/HttpLua.h"

#include "Core/Asset/Asset.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileSystem.h"
#include "Core/Misc/UrlRedaction.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaTable.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Thread/YQLog.h"
#include "Network/Stream/Http.h"

#include <algorithm>
#include <exception>

namespace yq::studio {

namespace {

using network::http;

HttpResult Failure(const http& req) {
    if (req.error().empty())
        return {false, "Http request is not supported.", 0, {}, {}, {}};
    return {false, req.error(), req.status(), {}, {}, {}};
}

HttpResult RunGet(const std::string& url, const HttpLua::Headers& headers,
                  const HttpLua::CancelFlag& cancel) {
    http req(cancel);
    if (auto body = req.get(url, headers))
        return {true, std::move(*body), req.status(), {}, {}, {}};
    return Failure(req);
}

HttpResult RunPost(const std::string& url, const HttpLua::Headers& headers,
                   const std::string& body, const HttpLua::CancelFlag& cancel) {
    http req(cancel);
    std::string response;
    if (req.post(url, body, response, headers))
        return {true, std::move(response), req.status(), {}, {}, {}};
    return Failure(req);
}

HttpResult RunDownload(const std::string& url, const HttpLua::Headers& headers,
                       const std::string& destination, const HttpLua::CancelFlag& cancel) {
    http req(cancel);
    std::string body;
    const bool ok = req.download(url, headers, &body, nullptr);
    if (ok && req.error().empty() && req.status() == 200)
        return {true, "Download successful.", 200, {}, std::move(body), destination};
    if (!ok && req.error().empty())
        return {false, "Http request is not supported.", 0, {}, {}, {}};
    if (!req.error().empty() || body.empty())
        return {false, req.error(), req.status(), {}, {}, {}};
    return {false, std::move(body), req.status(), {}, {}, {}};
}

std::string LoopbackUrl(int port, const char* path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Writes a successful download beside any file already there; a failure turns
// the result into one.
void WriteDownload(HttpResult& r) {
    const FilePath path = FileSystem::MakeUniquePath(FilePath::FromUtf8(r.destination));
    const std::string utf8 = path.ToUTF8();
    FileSystem::CreateDir(path.GetParent());
    std::shared_ptr<Asset> asset;
    if (!Assets::WriteBinaryFile(utf8, r.body, &asset) || !asset) {
        r.success = false;
        r.message = "Failed to write downloaded file: " + utf8;
        r.asset.reset();
    } else {
        r.asset = std::move(asset);
    }
    r.body.clear();
}

} // namespace

void HttpLua::CompletionQueue::Push(Completion c) {
    std::lock_guard lock(mutex);
    if (!closed)
        items.push_back(std::move(c));
}

HttpLua::HttpLua(ThreadPool* pool)
    : pool_(pool),
      cancel_(std::make_shared<std::atomic<bool>>(false)),
      queue_(std::make_shared<CompletionQueue>()) {}

HttpLua::~HttpLua() {
    Shutdown();
}

uint32_t HttpLua::AddPendingRequest(lua::LuaRef onResponse, int32_t generation,
                                    const std::string& url) {
    const uint32_t id = ++lastId_;
    PendingRequest p;
    p.onResponse = std::move(onResponse);
    p.url = url;
    p.generation = generation;
    p.id = id;
    pending_.push_back(std::move(p));
    return id;
}

void HttpLua::SubmitRequest(const std::string& url, int32_t id, Task task) {
    std::shared_ptr<CompletionQueue> queue = queue_;
    CancelFlag cancel = cancel_;
    auto job = [queue, cancel, url, id, task = std::move(task)] {
        HttpResult result;
        try {
            result = task(cancel);
        } catch (const std::exception& e) {
            result = {false, e.what(), 0, {}, {}, {}};
        } catch (...) {
            result = {false, "Unexpected HTTP exception", 0, {}, {}, {}};
        }
        queue->Push(Completion{id, url, std::move(result)});
    };
    ThreadPool* pool = pool_ ? pool_ : ThreadPools::GetLongPool();
    if (!pool || shutDown_) {
        // Nothing can run the transfer: answer at once rather than leave it pending.
        queue->Push(Completion{id, url, {false, "HTTP requests are not available", 0, {}, {}, {}}});
        return;
    }
    pool->Post(std::move(job));
}

void HttpLua::CompleteRequest(uint32_t id, HttpResult result) {
    for (PendingRequest& p : pending_) {
        if (p.id != id)
            continue;
        p.success = result.success;
        p.message = std::move(result.message);
        p.status = result.status;
        p.asset = std::move(result.asset);
        p.done = true;
        return;
    }
}

void HttpLua::Get(const std::string& url, lua::LuaRef onResponse, int32_t generation) {
    GetWithHeaders(url, Headers{}, std::move(onResponse), generation);
}

void HttpLua::GetWithHeaders(const std::string& url, const lua::LuaRef& headers,
                             lua::LuaRef onResponse, int32_t generation) {
    GetWithHeaders(url, Lua::TableToVector(headers), std::move(onResponse), generation);
}

void HttpLua::GetWithHeaders(const std::string& url, Headers headers, lua::LuaRef onResponse,
                             int32_t generation) {
    const uint32_t id = AddPendingRequest(std::move(onResponse), generation, url);
    SubmitRequest(url, static_cast<int32_t>(id),
                  [url, headers = std::move(headers)](const CancelFlag& cancel) {
                      return RunGet(url, headers, cancel);
                  });
}

void HttpLua::GetAuthed(const std::string& url, const std::string& token,
                        lua::LuaRef onResponse, int32_t generation) {
    GetWithHeaders(url, Headers{"Authorization: Bearer " + token}, std::move(onResponse),
                   generation);
}

void HttpLua::Post(const std::string& url, const lua::LuaRef& headers, std::string body,
                   lua::LuaRef onResponse, int32_t generation) {
    Post(url, Lua::TableToVector(headers), std::move(body), std::move(onResponse), generation);
}

void HttpLua::Post(const std::string& url, Headers headers, std::string body,
                   lua::LuaRef onResponse, int32_t generation) {
    const uint32_t id = AddPendingRequest(std::move(onResponse), generation, url);
    SubmitRequest(url, static_cast<int32_t>(id),
                  [url, headers = std::move(headers), body = std::move(body)](
                      const CancelFlag& cancel) { return RunPost(url, headers, body, cancel); });
}

void HttpLua::Download(const std::string& url, lua::LuaRef onResponse, int32_t generation,
                       std::string destination) {
    DownloadWithHeaders(url, Headers{}, std::move(onResponse), generation, std::move(destination));
}

void HttpLua::DownloadWithHeaders(const std::string& url, const lua::LuaRef& headers,
                                  lua::LuaRef onResponse, int32_t generation,
                                  std::string destination) {
    DownloadWithHeaders(url, Lua::TableToVector(headers), std::move(onResponse), generation,
                        std::move(destination));
}

void HttpLua::DownloadWithHeaders(const std::string& url, Headers headers, lua::LuaRef onResponse,
                                  int32_t generation, std::string destination) {
    const uint32_t id = AddPendingRequest(std::move(onResponse), generation, url);
    SubmitRequest(url, static_cast<int32_t>(id),
                  [url, headers = std::move(headers),
                   destination = std::move(destination)](const CancelFlag& cancel) {
                      return RunDownload(url, headers, destination, cancel);
                  });
}

void HttpLua::AddCompletedRequest(const std::string& url, lua::LuaRef onResponse,
                                  int32_t generation, HttpResult result) {
    const uint32_t id = AddPendingRequest(std::move(onResponse), generation, url);
    CompleteRequest(id, std::move(result));
}

std::vector<HttpLua::PendingRequest> HttpLua::GetFinishedRequests(int32_t generation) {
    struct TimerScope {
        TimerScope() { YQLog::Get().StartTimer("DEVa/HTTP Completion Results"); }
        ~TimerScope() { YQLog::Get().StopTimer("DEVa/HTTP Completion Results"); }
    } timer;

    std::erase_if(pending_, [generation](const PendingRequest& p) {
        return p.generation != generation;
    });

    std::deque<Completion> taken;
    {
        std::lock_guard lock(queue_->mutex);
        taken.swap(queue_->items);
    }
    for (Completion& c : taken) {
        if (c.id < 0)
            continue;
        const auto id = static_cast<uint32_t>(c.id);
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [id](const PendingRequest& p) { return p.id == id; });
        if (it == pending_.end())
            continue;
        HttpResult& r = c.result;
        if (r.success && !r.destination.empty())
            WriteDownload(r);
        if (!r.success)
            YQ_LOG_WARN("HTTP request failed for '{}': status {}, {}", RedactURLQuery(c.url),
                        r.status, RedactUrlsInText(r.message));
        CompleteRequest(id, std::move(r));
    }

    std::vector<PendingRequest> finished;
    std::vector<PendingRequest> still;
    for (PendingRequest& p : pending_)
        (p.done ? finished : still).push_back(std::move(p));
    pending_ = std::move(still);
    return finished;
}

void HttpLua::CallBack(const PendingRequest& p) {
    lua_State* L = p.onResponse.State();
    if (!L || p.onResponse.Type() != LUA_TFUNCTION || !lua_checkstack(L, 6))
        return;
    const int top = lua_gettop(L);
    p.onResponse.Push(L);
    lua_pushboolean(L, p.success ? 1 : 0);
    lua_pushlstring(L, p.message.data(), p.message.size());
    lua_pushinteger(L, p.status);
    // The downloaded file's asset (nil when the registry did not take it).
    lua::Push(L, p.asset);
    if (lua::EnginePCall(L, 4, 0, 0) != LUA_OK) {
        const char* msg = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
        YQ_LOG_WARN("HTTP callback failed: {}", msg ? msg : "(error object is not a text)");
    }
    lua_settop(L, top);
}

void HttpLua::CloseQueue() {
    std::deque<Completion> dropped;
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    dropped.swap(queue_->items);
}

void HttpLua::Reset() {
    cancel_->store(true);
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    pending_.clear();
    CloseQueue();
    queue_ = std::make_shared<CompletionQueue>();
}

void HttpLua::Shutdown() {
    cancel_->store(true);
    pending_.clear();
    CloseQueue();
    shutDown_ = true;
}

void HttpLua::StartShutdownProbe(int port) {
    const std::string url = LoopbackUrl(port, "/shutdown-probe");
    SubmitRequest(url, -1, [url](const CancelFlag& cancel) {
        YQ_LOG_INFO("HttpShutdownProbe: starting loopback request");
        http req(cancel);
        auto body = req.get(url);
        YQ_LOG_INFO("HttpShutdownProbe: finished; cancelled {}, success {}, error {}",
                    cancel->load(), body.has_value(), req.error());
        if (body)
            return HttpResult{true, std::move(*body), req.status(), {}, {}, {}};
        return Failure(req);
    });
}

void HttpLua::StartDownloadResetProbe(int port, const std::string& destination,
                                      int32_t generation) {
    Download(LoopbackUrl(port, "/slow-reset"), lua::LuaRef{}, generation, destination);
    YQ_LOG_INFO("HttpResetProbe: admitted delayed download");
}

} // namespace yq::studio
