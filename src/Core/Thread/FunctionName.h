#pragma once
// The qualified name of the function a log record comes from, cut at compile time
// from the compiler's pretty function name. Kept apart from Logging.h so that widely
// included headers (the generic log helpers of YQType.h) can name their caller's
// function without pulling in the logging library.

#include <cstddef>

namespace yq::Logging {

namespace detail {
// The qualified function name cut out of __PRETTY_FUNCTION__ at compile time:
// "void yq::studio::Studio::Init0()" gives "yq::studio::Studio::Init0". Return
// type, parameter list, qualifiers and "[with T = ...]" are dropped.
template <std::size_t N>
struct FunctionName {
    char text[N] = {};

    constexpr explicit FunctionName(const char (&pretty)[N]) {
        std::size_t end = N - 1; // without the NUL
        for (std::size_t i = end; i >= 7; --i) { // trailing " [with ...]"
            if (pretty[i - 7] == ' ' && pretty[i - 6] == '[' && pretty[i - 5] == 'w' &&
                pretty[i - 4] == 'i' && pretty[i - 3] == 't' && pretty[i - 2] == 'h' &&
                pretty[i - 1] == ' ') {
                end = i - 7;
                break;
            }
        }
        std::size_t nameEnd = end;
        if (end > 0 && pretty[end - 1] != '>') { // a lambda ends in "<lambda(...)>"
            std::size_t close = end;
            while (close > 0 && pretty[close - 1] != ')')
                --close; // skip " const", " &&", " noexcept"
            if (close > 0) {
                int depth = 0;
                std::size_t i = close;
                while (i > 0) {
                    --i;
                    if (pretty[i] == ')')
                        ++depth;
                    else if (pretty[i] == '(' && --depth == 0)
                        break;
                }
                nameEnd = i;
            }
        }
        std::size_t start = nameEnd;
        int depth = 0;
        while (start > 0) {
            const char c = pretty[start - 1];
            if (c == ')' || c == '>')
                ++depth;
            else if ((c == '(' || c == '<') && depth > 0)
                --depth;
            else if (c == ' ' && depth == 0)
                break;
            --start;
        }
        for (std::size_t i = start; i < nameEnd; ++i)
            text[i - start] = pretty[i];
    }
};

// The cut name as a constant with static storage, so an expression (a call's
// argument) can carry it; see YQ_LOG_FUNCTION.
template <FunctionName F>
inline constexpr const char* kFunctionNameText = F.text;
} // namespace detail

} // namespace yq::Logging

// The qualified name of the function this is written in, as a `const char*` constant:
// the expression form of what YQ_LOG_PLACE and YQ_LOG_AT record, for helpers that log
// on their caller's behalf from inside an expression ("return yqlogerr(...)").
#define YQ_LOG_FUNCTION                                                                       \
    (::yq::Logging::detail::kFunctionNameText<                                                \
        ::yq::Logging::detail::FunctionName<sizeof(__PRETTY_FUNCTION__)>{__PRETTY_FUNCTION__}>)
