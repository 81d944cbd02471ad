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

#define YQ_STATUS_EVENT_AT(lvl, ...)                                          \
    do {                                                                      \
        if (auto* yq_logger_ = ::yq::Logging::GetStatusEventLogger()) {       \
            YQ_LOG_PLACE(yq_place_);                                          \
            yq_logger_->log(yq_place_, (lvl), __VA_ARGS__);                   \
        }                                                                     \
    } while (0)
#define YQ_STATUS_EVENT_INFO(...) YQ_STATUS_EVENT_AT(::spdlog::level::info, __VA_ARGS__)
