#pragma once
// Captures what the legacy log stream writes, with the colour in force when each
// piece arrived, for the duration of a test.

#include "kq_t/TLogStream.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace legacy_test {

struct Piece {
    std::uint16_t colour;
    std::string text;
};

// The sink and its lock are never destroyed: a capture still installed when a process
// exits (a death test's child calling std::exit) keeps receiving what static destructors
// write, after function-local statics constructed later than theirs are gone.
inline std::mutex& SinkMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

inline std::vector<Piece>& Sink() {
    static std::vector<Piece>* pieces = new std::vector<Piece>;
    return *pieces;
}

inline void CaptureToSink(const char* text) {
    // Runs under the stream's own (recursive) lock, so the colour is the one that
    // applies to this piece.
    const std::uint16_t colour = LegacyLog().GetColor();
    std::lock_guard<std::mutex> g(SinkMutex());
    Sink().push_back({colour, text});
}

class LegacyLogCapture {
public:
    LegacyLogCapture() {
        TLogStream& log = LegacyLog();
        oldCallback_ = log.GetCallback();
        oldFlags_ = log.GetFlags();
        Clear();
        log.SetCallback(&CaptureToSink);
        log.SetCallbackOutput(true);
    }
    ~LegacyLogCapture() {
        TLogStream& log = LegacyLog();
        log.SetCallback(oldCallback_);
        log.SetCallbackOutput((oldFlags_ & TLogStream::kCallbackOutput) != 0);
    }
    LegacyLogCapture(const LegacyLogCapture&) = delete;
    LegacyLogCapture& operator=(const LegacyLogCapture&) = delete;

    void Clear() {
        std::lock_guard<std::mutex> g(SinkMutex());
        Sink().clear();
    }
    std::string Text() const {
        std::lock_guard<std::mutex> g(SinkMutex());
        std::string s;
        for (const auto& p : Sink()) s += p.text;
        return s;
    }
    // How many times `what` was written (occurrences that do not overlap).
    std::size_t Count(const std::string& what) const {
        const std::string text = Text();
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
        return n;
    }
    // The text written while the given colour was in force.
    std::string TextInColour(std::uint16_t colour) const {
        std::lock_guard<std::mutex> g(SinkMutex());
        std::string s;
        for (const auto& p : Sink())
            if (p.colour == colour) s += p.text;
        return s;
    }

private:
    TLogStream::Callback oldCallback_ = nullptr;
    std::uint32_t oldFlags_ = 0;
};

} // namespace legacy_test
