// Fuzz target: answers of the platform, the tessary manager and the sign-in service
// are outside input. Every reader takes any bytes without crashing, overflowing or
// growing without bound: the tessary-server, pending-handoff and ticket answers, a
// token answer with the user named from its access token, and response header lines
// for the announced file name.
//
// The first byte picks the reader; the rest is the answer.

#include "Core/XNode.h"
#include "Network/Stream/Http.h"
#include "Network/Stream/TessaryManager.h"
#include "Studio/Client/DeviceAuth.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace yq;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
    case 0: {
        network::TessaryServerInfo info;
        network::ReadTessaryServerInfo(body, info);
        break;
    }
    case 1: {
        network::PendingHandoff h;
        network::ReadPendingHandoff(body, h);
        break;
    }
    case 2: {
        network::TicketVerification v;
        std::string error;
        network::ReadTicketVerification(body, v, error);
        break;
    }
    case 3: {
        XNode answer;
        deviceauth::Session session;
        if (!body.empty() && answer.LoadJSONFileStr(body, ""))
            deviceauth::ParseTokens(answer, session);
        // The raw bytes as an access token too.
        session.accessToken.assign(body);
        deviceauth::DecodeUserInfo(session);
        break;
    }
    default: {
        std::string name;
        size_t start = 0;
        while (start <= body.size()) {
            const size_t end = body.find('\n', start);
            const size_t stop = end == std::string_view::npos ? body.size() : end + 1;
            network::http::ReadFileNameHeader(body.substr(start, stop - start), name);
            if (end == std::string_view::npos)
                break;
            start = stop;
        }
        break;
    }
    }
    return 0;
}
