// World links from outside: every text gives an answer, a canonical link is itself a
// world link again, and nothing a canonical link holds escapes the host list.

#include "Core/Misc/WorldLinks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string link = yq::NormalizeWorldLink(text);
    if (!link.empty()) {
        if (link.rfind("https://", 0) != 0 || yq::NormalizeWorldLink(link) != link)
            std::abort();
        const std::string_view rest = std::string_view(link).substr(8);
        if (!yq::IsWorldLinkHost(rest.substr(0, rest.find('/'))))
            std::abort();
        for (const char c : link)
            if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7F)
                std::abort();
    }
    std::string out;
    const yq::OpenedText kind = yq::ClassifyOpenedText(text, &out);
    if ((kind == yq::OpenedText::WorldLink) != !link.empty() || (kind == yq::OpenedText::WorldLink && out != link))
        std::abort();
    return 0;
}
