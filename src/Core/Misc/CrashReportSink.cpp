#include "Core/Misc/CrashReportSink.h"

#include "Core/Misc/CrashReport.h"

#include <string>

namespace yq {

void CrashReportSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (m_busy)
        return;
    // Cleared on every way out: a record that throws half way (the formatter, an
    // allocation) must not leave the sink deaf to every later record.
    struct BusyScope {
        bool& busy;
        explicit BusyScope(bool& b) : busy(b) { busy = true; }
        ~BusyScope() { busy = false; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;
    } busy(m_busy);
    // The banner's command line may carry tokens in option values; neither it
    // nor lines inside a suppression scope are kept.
    if (!crashrpt::ScopedBreadcrumbSuppression::Active() && !crashrpt::IsCommandLineText(
                                                                 std::string_view(msg.payload.data(), msg.payload.size()))) {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string text(formatted.data(), formatted.size());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        switch (msg.level) {
        case spdlog::level::trace:
        case spdlog::level::debug: crashrpt::AddBreadcrumb(crashrpt::kLevelDebug, text); break;
        case spdlog::level::info: crashrpt::AddBreadcrumb(crashrpt::kLevelInfo, text); break;
        case spdlog::level::warn: crashrpt::AddBreadcrumb(crashrpt::kLevelWarning, text); break;
        case spdlog::level::err: crashrpt::AddBreadcrumb(crashrpt::kLevelError, text); break;
        case spdlog::level::critical:
            crashrpt::AddBreadcrumb(crashrpt::kLevelFatal, text);
            crashrpt::CaptureMessage(crashrpt::kLevelFatal, text);
            break;
        default: break;
        }
    }
}

} // namespace yq
