#pragma once
// Captures the legacy log stream for one test, and makes the HU direction set ready.
#include "kq_t/TLogStream.h"

#include <gtest/gtest.h>

#include <string>

namespace lptest {

// Makes the HU set ready once: the staged set file when the build made it.
void EnsureHUSet();

inline std::string& Captured() {
    static std::string text;
    return text;
}
inline void Capture(const char* text) { Captured() += text; }

inline std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureHUSet();
        Captured().clear();
        oldCallback_ = LegacyLog().GetCallback();
        oldFlags_ = LegacyLog().GetFlags();
        LegacyLog().SetCallback(&Capture);
        LegacyLog().SetCallbackOutput(true);
    }
    void TearDown() override {
        LegacyLog().SetCallback(oldCallback_);
        LegacyLog().SetCallbackOutput((oldFlags_ & TLogStream::kCallbackOutput) != 0);
    }
    const std::string& Log() const { return Captured(); }

private:
    TLogStream::Callback oldCallback_ = nullptr;
    std::uint32_t oldFlags_ = 0;
};

} // namespace lptest
