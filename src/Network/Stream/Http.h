#pragma once
// A small blocking HTTP client over libcurl's easy interface. Every web request of
// the program goes through it (the tessary manager, the sign-in service, the
// requests scripts make). One object serves one request at a time; each operation
// makes its own easy handle, runs the transfer to its end on the calling thread and
// destroys the handle again. Callers that must not block run it on a worker.
//
// Success means libcurl completed the transfer; an HTTP error status is no failure
// here: callers read status() and judge it.
//
// Safety limits every transfer carries (see HttpLimits): a connect time-out, a
// low-speed abort so a silent peer cannot hold a thread forever, a cap on the
// bytes collected, and certificate and host verification (never switched off; a
// CA bundle may be named so tests can trust a certificate they made).
//
// An operation given a cancel flag drives its transfer in short waits and ends soon
// after the flag rises, with error() "HTTP request cancelled".

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yq::network {

struct HttpLimits {
    long connectTimeoutSeconds = 10;
    // Abort when fewer than lowSpeedBytesPerSecond arrive for lowSpeedSeconds.
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 30;
    // Bodies, responses and downloads larger than this fail instead of filling memory.
    std::size_t maxResponseBytes = std::size_t{256} << 20;
    // Calls to the web services (the sign-in service, the tessary manager) get short
    // JSON answers: each such transfer ends after this many seconds in all, and an
    // answer above serviceMaxAnswerBytes fails (see http::serviceCall).
    double serviceCallSeconds = 30.0;
    std::size_t serviceMaxAnswerBytes = std::size_t{1} << 20;
    // Extra trusted certificates (PEM file); empty: the system store.
    std::string caBundlePath;
};

// Process-wide limits applied to every new operation.
void SetHttpLimits(const HttpLimits& limits);
HttpLimits GetHttpLimits();

class http {
public:
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;
    using Headers = std::vector<std::string>;

    explicit http(CancelFlag cancel = {});
    http(const http&) = delete;
    http& operator=(const http&) = delete;

    // The body, or nothing when the transfer failed. Redirects are not followed.
    std::optional<std::string> get(std::string_view url, const Headers& headers = {});
    std::optional<std::string> get(std::string_view url, const char* const* headers);

    // Follows up to 5 redirects. On success moves the body and the file name the
    // server announced (Content-Disposition, quoted form) into the given outputs.
    bool download(std::string_view url, const Headers& headers, std::string* body,
                  std::string* fileName);

    // The body is sent with its length (binary safe). response holds whatever
    // arrived, also after a failure.
    bool post(std::string_view url, std::string_view body, std::string& response,
              const Headers& headers = {});
    bool post(std::string_view url, std::string_view body, std::string& response,
              const char* const* headers);

    // Percent-encoding: every byte but ASCII letters, digits, '-', '.', '_' and '~'
    // becomes %XX. Empty when no handle could be made.
    std::string escape(std::string_view text);

    // Makes this object's operations web-service calls (HttpLimits::serviceCallSeconds,
    // serviceMaxAnswerBytes); a positive `maxSeconds` ends each transfer sooner still
    // (a caller's own deadline).
    void serviceCall(double maxSeconds = 0.0);

    int32_t status() const { return responseCode_; }
    const std::string& error() const { return error_; }

    // Whether script requests may be made on this operating system (system ids of
    // the type registry: 1 Windows, 2 Linux).
    static bool available(int systemId);

    // The file-name callback's rule, one header line at a time: updates fileName
    // from a `Content-Disposition: ...filename="x"` line; other lines change nothing.
    static void ReadFileNameHeader(std::string_view line, std::string& fileName);

private:
    struct Transfer;
    bool prepare(Transfer& t);
    bool perform(Transfer& t);

    CancelFlag cancel_;
    bool serviceCall_ = false;
    double maxSeconds_ = 0.0;
    std::string error_;
    int32_t responseCode_ = 0;
};

} // namespace yq::network
