// Program entry: the executable path (from /proc/self/exe) and the arguments, which
// Linux already hands over as UTF-8, become the CommandLine; the whole program then
// runs inside the Studio. The exit code is 1 when start-up failed, else 0; SIGINT and
// SIGTERM end the run through its normal shutdown (exit code 0), a second one at once;
// SIGPIPE is ignored.

#include "Core/CommandLine.h"
#include "Core/System/ExitSignals.h"
#include "Core/System/System.h"
#include "Core/Thread/LogControl.h"
#include "Core/Thread/Logging.h"
#include "Studio/App/Studio.h"

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// Quoting keeps a text one word (or one value) for the parser: white space would end
// it, a quote would open quoted text, and a backslash is kept as written only inside it.
bool NeedsQuotes(std::string_view text) {
    for (char c : text)
        if (yq::CommandLine::IsWhiteSpace(c) || c == '"' || c == '\'' || c == '\\')
            return true;
    return false;
}

// Quotes a text for the command-line parser: double quotes, with '\' and '"' escaped.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// One argument as the parser reads it back: an option "--name=value" keeps its name
// bare and quotes its value when needed; an empty value stays bare ("--name="), which
// the parser stores as the empty value with its missing-value warning, as it would
// for the same text typed in a console. Other words are quoted when needed, and an
// empty word is quoted so that it stays a word.
std::string ArgumentText(std::string_view arg) {
    if (!arg.empty() && arg.front() == '-') {
        const std::size_t eq = arg.find('=');
        if (eq != std::string_view::npos && NeedsQuotes(arg.substr(eq + 1)))
            return std::string(arg.substr(0, eq + 1)) + Quote(arg.substr(eq + 1));
        return std::string(arg);
    }
    return arg.empty() || NeedsQuotes(arg) ? Quote(arg) : std::string(arg);
}

std::string ExecutablePath(const char* argv0) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty())
        return self.string();
    return argv0 ? argv0 : "";
}

// The arguments after the program name, joined into the text the parser reads.
yq::CommandLine ReadArguments(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (!text.empty())
            text += ' ';
        text += ArgumentText(argv[i]);
    }
    // The log starts inside the Studio; the parse's warnings are kept until it logs them.
    const yq::Logging::HoldEarlyLines hold;
    return yq::CommandLine(std::move(text), ExecutablePath(argc > 0 ? argv[0] : nullptr));
}

// The second exit signal ends the run at once; the log still ends with whole lines,
// the last saying why.
void LastWords(int signal) {
    YQ_LOG_WARN("{} received again: ending at once", yq::system::ExitSignalName(signal));
    yq::Logging::WriteOutAndHold();
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread or allocation of note: the heap keeps what the program frees.
    yq::system::KeepFreedHeapMemory();
    // Before anything else, so that no moment of the run is left to the default
    // action of the signals (which would lose the configuration and the log).
    yq::system::InstallExitSignalHandlers();
    yq::system::SetLastWords(&LastWords);
    // A write to a peer that went (an X server that dropped the window's connection
    // while SDL opened it, a closed pipe on standard output) fails with EPIPE, which the
    // writer reports: the signal's default action would end the run without a word.
    // Child processes get the default back (SystemProcess).
    std::signal(SIGPIPE, SIG_IGN);
    const yq::CommandLine commandLine = ReadArguments(argc, argv);
    return yq::studio::RunStudio(commandLine) != 0 ? 1 : 0;
}
