#pragma once
// The status-event logger: an optional second logger for machine-readable status lines
// ("ClientCountChanged: 2") that whatever watches the process from outside reads. Until
// a host installs one its lines are skipped. It is installed and cleared while no thread
// writes to it; Logging::Shutdown clears it too.
//
//   YQ_STATUS_EVENT_INFO("ClientCountChanged: {}", count);

#include "Core/Thread/Logging.h"

#include <memory>

namespace yq::Logging {

void SetStatusEventLogger(std::shared_ptr<spdlog::logger> logger);
// The installed logger, or null.
spdlog::logger* GetStatusEventLogger();

} // namespace yq::Logging

#define YQ_STATUS_EVENT_AT(lvl, ...)                                                         \
    do {                                                                                     \
        if (auto* yq_logger_ = ::yq::Logging::GetStatusEventLogger()) {                      \
            static constexpr ::yq::Logging::detail::FunctionName<sizeof(__PRETTY_FUNCTION__)> \
                yq_func_{__PRETTY_FUNCTION__};                                               \
            yq_logger_->log(::spdlog::source_loc{__FILE__, __LINE__, yq_func_.text}, (lvl),   \
                            __VA_ARGS__);                                                    \
        }                                                                                    \
    } while (0)
#define YQ_STATUS_EVENT_INFO(...) YQ_STATUS_EVENT_AT(::spdlog::level::info, __VA_ARGS__)
