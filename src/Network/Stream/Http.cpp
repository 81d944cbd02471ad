/*
 * Runs blocking web requests with libcurl, one fresh easy handle for each operation. An operation
 * puts a Transfer on its stack, lets prepare set the common options and limits, adds its own URL,
 * sink and headers, and hands over to perform, which runs the transfer, fills error_ and
 * responseCode_ and destroys the handle. With a cancel flag the handle is driven through a multi
 * handle in short waits, otherwise by curl_easy_perform. The process-wide limits sit behind a
 * mutex and are copied into each Transfer, so a later change does not touch a running one.
 */
#include "Network/Stream/Http.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace yq::network {

namespace {

std::mutex& LimitsMutex() {
    static std::mutex m;
    return m;
}
// Touch the returned object only while holding LimitsMutex.
HttpLimits& LimitsSlot() {
    static HttpLimits limits;
    return limits;
}

// libcurl's global set-up is not thread safe; make it once, before the first handle.
void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
// Frees the whole list from its head, so the owner must hold the head node.
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Appends arriving bytes to a string, refusing to grow past the cap.
struct Sink {
    std::string* target = nullptr;
    std::size_t cap = 0;
    bool overflow = false;
};

// A chunk is taken whole or not at all: with a cap of 10 and 8 bytes held, 2 more fit, while 3
// more set overflow and add nothing. The flag lets perform tell this case from other write errors.
size_t WriteToSink(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->target->size() + n > sink->cap) {
        sink->overflow = true;
        return 0; // makes libcurl abort with a write error
    }
    sink->target->append(data, n);
    return n;
}

// libcurl calls this once for each header line, and the line has no terminating zero, hence the
// view with an explicit length. Returning the full count keeps the transfer going.
size_t HeaderToFileName(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    http::ReadFileNameHeader(std::string_view(data, n), *static_cast<std::string*>(user));
    return n;
}

// A non-zero result makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int CancelProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

} // namespace

void SetHttpLimits(const HttpLimits& limits) {
    std::lock_guard lock(LimitsMutex());
    LimitsSlot() = limits;
}

HttpLimits GetHttpLimits() {
    std::lock_guard lock(LimitsMutex());
    return LimitsSlot();
}

// The state of one operation. libcurl is given the address of body and the head of headers, so a
// Transfer must stay in place and outlive the run of its handle.
struct http::Transfer {
    std::unique_ptr<CURL, EasyDeleter> handle;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    Sink body;
    HttpLimits limits;

    CURL* h() const { return handle.get(); }

    bool SetHeaders(const Headers& lines) {
        for (const std::string& line : lines) {
            // On failure the append returns null and leaves the old list intact, still owned by
            // headers. On success it returns the head, which for a non-empty list is the pointer
            // already held. That is why ownership is released before the reset: resetting straight
            // away would free the list just extended.
            curl_slist* next = curl_slist_append(headers.get(), line.c_str());
            if (!next)
                return false;
            (void)headers.release();
            headers.reset(next);
        }
        if (headers)
            curl_easy_setopt(h(), CURLOPT_HTTPHEADER, headers.get());
        return true;
    }
};

namespace {
// The array ends with a null pointer; a null array gives an empty list.
http::Headers FromCArray(const char* const* lines) {
    http::Headers out;
    for (; lines && *lines; ++lines)
        out.emplace_back(*lines);
    return out;
}
} // namespace

http::http(CancelFlag cancel) : cancel_(std::move(cancel)) {}

// The setting stays with the object and applies to its later operations too. Zero or a negative
// value adds no deadline of the caller's own.
void http::serviceCall(double maxSeconds) {
    serviceCall_ = true;
    maxSeconds_ = maxSeconds;
}

bool http::available(int systemId) {
    return systemId == 1 || systemId == 2;
}

void http::ReadFileNameHeader(std::string_view line, std::string& fileName) {
    // The header name with its colon and space is 21 characters long, so a line of 20 or fewer
    // cannot hold it.
    if (line.size() <= 20 || line.find("Content-Disposition: ") == std::string_view::npos)
        return;
    constexpr std::string_view kKey = "filename=\"";
    const size_t at = line.find(kKey);
    if (at == std::string_view::npos)
        return;
    const size_t start = at + kKey.size();
    // The name runs up to the next quote: filename="a.zip" gives a.zip. Without a closing quote
    // fileName keeps its former value.
    const size_t end = line.find('"', start);
    if (end == std::string_view::npos)
        return;
    fileName.assign(line.substr(start, end - start));
}

// Must succeed before an operation sets its own options, since it creates the handle. A flag that
// is already up ends the operation here, before any network activity.
bool http::prepare(Transfer& t) {
    error_.clear();
    if (cancel_ && cancel_->load()) {
        error_ = "HTTP request cancelled";
        return false;
    }
    GlobalInitOnce();
    t.handle.reset(curl_easy_init());
    if (!t.handle) {
        error_ = "curl_easy_init() failed";
        return false;
    }
    t.limits = GetHttpLimits();
    CURL* h = t.h();
    if (cancel_) {
        // libcurl leaves the progress callback uncalled unless NOPROGRESS is switched off.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CancelProgress);
        // libcurl gets a bare pointer; the shared pointer in cancel_ keeps the flag alive during
        // the transfer.
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, cancel_.get());
    }
    // Both lists are needed: the first covers the URL given, the second the targets of redirects,
    // so neither can reach another scheme such as file.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!t.limits.caBundlePath.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, t.limits.caBundlePath.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, t.limits.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, t.limits.lowSpeedBytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, t.limits.lowSpeedSeconds);
    if (serviceCall_) {
        // Without a total time a server that trickles its answer, a byte just often
        // enough for the low-speed check, would hold the calling thread for ever.
        double seconds = t.limits.serviceCallSeconds;
        // The shorter positive time wins: with 30 seconds in the limits, a caller's 5 gives 5 and
        // a caller's 60 gives 30. A limit of 0 means none, so the caller's time then counts alone.
        if (maxSeconds_ > 0.0 && (seconds <= 0.0 || maxSeconds_ < seconds))
            seconds = maxSeconds_;
        // libcurl reads 0 milliseconds as no time-out, so a tiny positive time such as 0.0004
        // seconds is raised to 1 millisecond.
        if (seconds > 0.0)
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(seconds * 1000.0)));
        // With the default limits this lowers the cap from 256 MiB to 1 MiB. The copy is changed,
        // so the error text in perform names the cap that applied.
        t.limits.maxResponseBytes = std::min(t.limits.maxResponseBytes, t.limits.serviceMaxAnswerBytes);
    }
    t.body.cap = t.limits.maxResponseBytes;
    return true;
}

namespace {

// How long one wait for socket activity may last before the cancel flag is looked
// at again. libcurl's own progress callback runs only about once a second on an
// idle connection, so a cancellable transfer drives the handle itself.
constexpr int kCancelCheckMs = 20;

// Takes the easy handle out of the multi handle on every way out. It is declared after the multi
// handle's owner and therefore destroyed first, while the multi handle still exists.
struct MultiAttachment {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    ~MultiAttachment() {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
    }
};

// Runs one easy handle to its end through a multi handle, checking the flag between
// short waits. cancelled tells the caller the transfer was abandoned on request.
CURLcode PerformCancellable(CURL* easy, const std::atomic<bool>& cancel, bool& cancelled) {
    cancelled = false;
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    MultiAttachment attached{multi.get(), easy};
    // Starts at 1 so that the first pass runs; curl_multi_perform then overwrites it with the
    // number of unfinished transfers.
    int running = 1;
    while (running > 0) {
        if (cancel.load()) {
            cancelled = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        // The wait ends early when the socket becomes active, so the 20 ms delay only an idle
        // transfer. Once nothing is running there is nothing to wait for.
        if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, kCancelCheckMs, nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }
    // A transfer's own result arrives only as a message in the multi handle's queue. If no such
    // message is found, the failure set here stands.
    CURLcode result = CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
            result = msg->data.result;
    }
    // The progress callback may also have seen the flag.
    if (result == CURLE_ABORTED_BY_CALLBACK && cancel.load())
        cancelled = true;
    return result;
}

} // namespace

bool http::perform(Transfer& t) {
    bool cancelled = false;
    const CURLcode r = cancel_ ? PerformCancellable(t.h(), *cancel_, cancelled) : curl_easy_perform(t.h());
    // Cancellation is reported first, then the size cap, because libcurl's own text for these
    // would speak only of an aborted callback or a write error.
    if (r != CURLE_OK) {
        if (cancelled)
            error_ = "HTTP request cancelled";
        else if (t.body.overflow)
            error_ = fmt::format("response larger than {} bytes(res={})",
                                 t.limits.maxResponseBytes, static_cast<int>(r));
        else
            error_ = fmt::format("{}(res={})", curl_easy_strerror(r), static_cast<int>(r));
    }
    long code = 0;
    // Must be read before the handle is destroyed. It is read after failures too and stays 0 when
    // no response code arrived.
    curl_easy_getinfo(t.h(), CURLINFO_RESPONSE_CODE, &code);
    responseCode_ = static_cast<int32_t>(code);
    t.handle.reset();
    return r == CURLE_OK;
}

std::optional<std::string> http::get(std::string_view url, const Headers& headers) {
    Transfer t;
    if (!prepare(t))
        return std::nullopt;
    const std::string u(url);
    std::string body;
    // The body is collected in a local string, so a failed transfer returns nothing and its
    // partial data is dropped.
    t.body.target = &body;
    curl_easy_setopt(t.h(), CURLOPT_URL, u.c_str());
    curl_easy_setopt(t.h(), CURLOPT_WRITEFUNCTION, &WriteToSink);
    curl_easy_setopt(t.h(), CURLOPT_WRITEDATA, &t.body);
    if (!t.SetHeaders(headers)) {
        error_ = "could not build the header list";
        return std::nullopt;
    }
    if (!perform(t))
        return std::nullopt;
    return body;
}

std::optional<std::string> http::get(std::string_view url, const char* const* headers) {
    return get(url, FromCArray(headers));
}

// Both outputs are optional and are written only after the transfer succeeded; on failure the
// caller's strings stay as they were.
bool http::download(std::string_view url, const Headers& headers, std::string* bodyOut,
                    std::string* fileNameOut) {
    Transfer t;
    if (!prepare(t))
        return false;
    const std::string u(url);
    std::string body;
    std::string fileName;
    t.body.target = &body;
    curl_easy_setopt(t.h(), CURLOPT_URL, u.c_str());
    curl_easy_setopt(t.h(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.h(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(t.h(), CURLOPT_WRITEFUNCTION, &WriteToSink);
    curl_easy_setopt(t.h(), CURLOPT_WRITEDATA, &t.body);
    // The callback also sees the headers of redirect answers, so a file name in a later answer
    // replaces an earlier one.
    curl_easy_setopt(t.h(), CURLOPT_HEADERFUNCTION, &HeaderToFileName);
    curl_easy_setopt(t.h(), CURLOPT_HEADERDATA, &fileName);
    if (!t.SetHeaders(headers)) {
        error_ = "could not build the header list";
        return false;
    }
    if (!perform(t))
        return false;
    if (bodyOut)
        *bodyOut = std::move(body);
    if (fileNameOut)
        *fileNameOut = std::move(fileName);
    return true;
}

bool http::post(std::string_view url, std::string_view body, std::string& response,
                const Headers& headers) {
    Transfer t;
    if (!prepare(t))
        return false;
    const std::string u(url);
    curl_easy_setopt(t.h(), CURLOPT_CUSTOMREQUEST, "POST");
    curl_easy_setopt(t.h(), CURLOPT_URL, u.c_str());
    // The length is given, so a body holding zero bytes goes out whole.
    curl_easy_setopt(t.h(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl does not copy these bytes, so the view must stay valid until perform returns.
    curl_easy_setopt(t.h(), CURLOPT_POSTFIELDS, body.data());
    response.clear();
    // Bytes go straight into the caller's string, which is why a partial answer is still there
    // after a failure.
    t.body.target = &response;
    curl_easy_setopt(t.h(), CURLOPT_WRITEFUNCTION, &WriteToSink);
    curl_easy_setopt(t.h(), CURLOPT_WRITEDATA, &t.body);
    if (!t.SetHeaders(headers)) {
        error_ = "could not build the header list";
        return false;
    }
    return perform(t);
}

bool http::post(std::string_view url, std::string_view body, std::string& response,
                const char* const* headers) {
    return post(url, body, response, FromCArray(headers));
}

// Sends nothing; prepare is used only to get a handle. A raised cancel flag therefore also gives
// an empty result, with the reason in error().
std::string http::escape(std::string_view text) {
    Transfer t;
    if (!prepare(t))
        return {};
    std::string out;
    // curl_easy_escape takes the length as an int, so a longer text could not be passed whole.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        error_ = "text too long to escape";
        return out;
    }
    // The result belongs to libcurl and must go back through curl_free once copied.
    if (char* e = curl_easy_escape(t.h(), text.data(), static_cast<int>(text.size()))) {
        out = e;
        curl_free(e);
    }
    return out;
}

} // namespace yq::network
