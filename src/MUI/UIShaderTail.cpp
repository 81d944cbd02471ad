/*
 * Cuts a shader source at a marker, strips the cut part down to its bare characters and hashes
 * them. The functions form a chain: the comparison asks for the digest, which takes the tail and
 * then normalises it. No state is kept between calls, and a missing marker travels up as nullopt
 * until the comparison turns it into false.
 */
#include "MUI/UIShaderTail.h"

#include "Core/YQType.h"

namespace yq::ui {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether a "#line" line starts at `i` (spaces and tabs before it allowed).
bool LineDirectiveAt(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    constexpr std::string_view kLine = "#line";
    if (s.substr(i, kLine.size()) != kLine)
        return false;
    // "#lines" is another word.
    const std::size_t after = i + kLine.size();
    return after == s.size() || IsBlank(s[after]);
}

// The index just past the next line feed at or after `i` (the end without one).
std::size_t PastLineEnd(std::string_view s, std::size_t i) {
    const std::size_t lf = s.find('\n', i);
    return lf == std::string_view::npos ? s.size() : lf + 1;
}

} // namespace

std::optional<std::string_view> ShaderTail(std::string_view source, std::string_view marker) {
    // rfind finds an empty marker at the very end, which would pass off an empty tail as a match.
    if (marker.empty())
        return std::nullopt;
    const std::size_t at = source.rfind(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    // The result is a view into `source`, so the caller must keep that text alive while using it.
    return source.substr(at);
}

std::string NormaliseShaderTail(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    bool lineStart = true;
    while (i < s.size()) {
        if (lineStart && LineDirectiveAt(s, i)) {
            i = PastLineEnd(s, i);
            continue;
        }
        // Cleared before the comment tests, so a "#line" that follows a block comment on the same
        // line is kept as text.
        lineStart = false;
        const char c = s[i];
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            i = PastLineEnd(s, i);
            lineStart = true;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const std::size_t end = s.find("*/", i + 2);
            if (end == std::string_view::npos)
                return {};
            i = end + 2;
            continue;
        }
        if (c == '\n')
            lineStart = true;
        if (!IsBlank(c))
            out += c;
        ++i;
    }
    return out;
}

std::optional<std::uint64_t> ShaderTailDigest(std::string_view source, std::string_view marker) {
    const std::optional<std::string_view> tail = ShaderTail(source, marker);
    if (!tail)
        return std::nullopt;
    const std::string normal = NormaliseShaderTail(*tail);
    return Fnv1aHash::Bytes(normal.data(), normal.size());
}

bool IsStockShaderTail(std::string_view source, std::string_view marker, std::uint64_t digest) {
    const std::optional<std::uint64_t> d = ShaderTailDigest(source, marker);
    return d && *d == digest;
}

} // namespace yq::ui
