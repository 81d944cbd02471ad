#pragma once
// Publishes a command line for the code under test (CommandLine::ProcessWide) and
// takes it back when the scope ends.

#include "Core/CommandLine.h"

#include <string>

namespace test_support {

class ScopedCommandLine {
public:
    explicit ScopedCommandLine(const std::string& text) : cl_(text, "/bin/x") { yq::CommandLine::SetProcessWide(&cl_); }
    ~ScopedCommandLine() { yq::CommandLine::SetProcessWide(nullptr); }
    ScopedCommandLine(const ScopedCommandLine&) = delete;
    ScopedCommandLine& operator=(const ScopedCommandLine&) = delete;
    const yq::CommandLine& Get() const { return cl_; }

private:
    yq::CommandLine cl_;
};

} // namespace test_support
