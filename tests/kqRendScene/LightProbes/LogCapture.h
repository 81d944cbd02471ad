#pragma once
// Captures the legacy log stream for one test, and makes the HU direction set ready.
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lptest {

// Makes the HU set ready once: the staged set file when the build made it.
void EnsureHUSet();

inline std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureHUSet();
        capture_.emplace();
    }
    void TearDown() override { capture_.reset(); }
    std::string Log() const { return capture_->Text(); }

private:
    std::optional<legacy_test::LegacyLogCapture> capture_;
};

} // namespace lptest
