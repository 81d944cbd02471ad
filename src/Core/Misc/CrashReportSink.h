#pragma once
// CrashReportSink: the log sink that feeds crash reporting. Every log line
// becomes a breadcrumb of the matching level; a critical line also becomes a
// captured fatal event with a stack trace. Lines logged while the sink is
// forwarding one (the reporter's own diagnostics) are dropped, not forwarded.
//
// The logger installs it last among its sinks:
//   sinks.push_back(std::make_shared<yq::CrashReportSink>());

#include <spdlog/sinks/base_sink.h>

#include <mutex>

namespace yq {

class CrashReportSink : public spdlog::sinks::base_sink<std::recursive_mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    bool m_busy = false;
};

} // namespace yq
