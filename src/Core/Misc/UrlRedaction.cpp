/*
 * Replaces everything from an address's first '?' or '#' with a fixed marker, for a string that is
 * one address or for addresses inside free text. The free-text pass finds the next mark, walks
 * back to the start of its word, judges that word, then walks forward to the end of the query.
 * Word ends and query ends are separate sets, because a query may hold characters that end a word.
 */
#include "Core/Misc/UrlRedaction.h"

#include <cctype>

namespace yq {

namespace {

bool IsWordEnd(char c) {
    // '=' ends a word so that in "url=w.example/t?x" the address starts after it. ':' and '/' are
    // left out because addresses contain them.
    switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '\f': case '\v':
    case '"': case '\'': case '`':
    case '<': case '>': case '(': case ')': case '[': case ']': case '{': case '}':
    case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}

// The query runs to the next white space or quote: it may hold '<', '=' or ','.
bool IsQueryEnd(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' || c == '\'' ||
           c == '`';
}

// The cast matters: isalnum is undefined for negative char values, which non-ASCII bytes can be.
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// `word` is everything of a word before its first '?' or '#'.
bool LooksLikeAddress(std::string_view word) {
    if (word.find("://") != std::string_view::npos)
        return true;
    std::size_t i = 0;
    // host: letters, digits, '-' and '.', starting with a letter or digit
    if (word.empty() || !IsAlnum(word[0]))
        return false;
    while (i < word.size() && (IsAlnum(word[i]) || word[i] == '-' || word[i] == '.'))
        ++i;
    bool port = false;
    if (i < word.size() && word[i] == ':') {
        std::size_t j = i + 1;
        while (j < word.size() && std::isdigit(static_cast<unsigned char>(word[j])))
            ++j;
        // A colon with no digit after it is punctuation, as in "really:?", not a port.
        if (j == i + 1)
            return false;
        port = true;
        i = j;
    }
    if (i == word.size())
        return port; // "host:7777?ticket" - a bare host name before '?' is a question
    return word[i] == '/';
}

} // namespace

std::string RedactURLQuery(std::string_view url) {
    const std::size_t cut = url.find_first_of("?#");
    if (cut == std::string_view::npos)
        return std::string(url);
    std::string out(url.substr(0, cut));
    out += kRedactedQuery;
    return out;
}

std::string RedactUrlsInText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0; // text before this is in `out`
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t q = text.find_first_of("?#", pos);
        if (q == std::string_view::npos)
            break;
        // An already redacted query stays as it is.
        if (text.substr(q, kRedactedQuery.size()) == kRedactedQuery) {
            // Only `pos` moves; `done` stays, so the marker is copied along with the next piece.
            pos = q + kRedactedQuery.size();
            continue;
        }
        std::size_t start = q;
        // Stopping at `done` keeps a word from reaching back into text already written out.
        while (start > done && !IsWordEnd(text[start - 1]))
            --start;
        // An empty word means the mark stands alone, such as a '?' after a space.
        if (start == q || !LooksLikeAddress(text.substr(start, q - start))) {
            pos = q + 1;
            continue;
        }
        std::size_t end = q;
        while (end < text.size() && !IsQueryEnd(text[end]))
            ++end;
        out.append(text.substr(done, q - done));
        out += kRedactedQuery;
        // Later marks inside the same query go with it: in "w.example/t?a=1#b now" the scan
        // resumes at the space.
        done = pos = end;
    }
    out.append(text.substr(done));
    return out;
}

bool IsUrlValued(std::string_view name, std::string_view value) {
    auto endsWith = [&](std::string_view tail) {
        if (name.size() < tail.size())
            return false;
        // Only the name is folded, so `tail` must be given in lower case.
        for (std::size_t i = 0; i < tail.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(name[name.size() - tail.size() + i])) != tail[i])
                return false;
        return true;
    };
    return endsWith("url") || endsWith("link") || value.find("://") != std::string_view::npos;
}

} // namespace yq
