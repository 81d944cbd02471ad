#pragma once
// A sign-in service on a local port for the device sign-in tests: answers queued per
// endpoint of the realm's OpenID Connect path, the last one repeating; an endpoint
// with none queued answers 404. A fixture derives from it and reads or empties
// `answers_` under `mutex_`.

#include "Network/Stream/LocalHttpServer.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace yq::test {

class SignInService {
protected:
    SignInService()
        : server_([this](const HttpRequestSeen& r) {
              std::lock_guard lock(mutex_);
              auto& q = answers_[r.target];
              if (q.empty())
                  return HttpAnswer{404, {}, "{}"};
              HttpAnswer a = q.front();
              if (q.size() > 1)
                  q.pop_front();
              return a;
          }) {}

    void Queue(const std::string& endpoint, int status, std::string body) {
        std::lock_guard lock(mutex_);
        answers_["/auth/realms/Korvane/protocol/openid-connect/" + endpoint].push_back(
            HttpAnswer{status, {}, std::move(body)});
    }

    std::mutex mutex_;
    std::map<std::string, std::deque<HttpAnswer>> answers_;
    LocalHttpServer server_;
};

} // namespace yq::test
