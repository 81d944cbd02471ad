#pragma once
// Profiling zones of the frame loop: named statistics timers (YQLog) opened at the
// start of a step and closed at its end, also when the step is left by an
// exception. "DEVa/" zones describe the frame's structure and are reset at every
// frame start, their previous figures kept under "SUF/"; "NEW/" zones are older
// fine-grained ones.
//
//   { FrameZone zone(zones::kUpdateFrame); ... }            // plain
//   { FrameZone zone(zones::kPreUpdate, FrameZone::kAccumulate); ... }
//
// A zone of every frame keeps its timer's place in the store, so its start and stop
// look no name up (the same timer, value and main-thread mark as by name):
//   static const FrameZoneSlot slot(zones::kRenderFrame);
//   { FrameZone zone(slot); ... }
// Zones that follow each other run as one YQLogTimerChain of their slots' links (one
// clock reading for a stop and the next start).

#include "Core/Thread/YQLog.h"

#include <string_view>

namespace yq::studio {

namespace zones {
inline constexpr const char* kFrame = "DEVa/Frame";
inline constexpr const char* kOutOfFrame = "DEVa/Out of Frame";
inline constexpr const char* kPlatformService = "DEVa/Platform Service";
inline constexpr const char* kUpdateHandoff = "DEVa/Update Handoff";
inline constexpr const char* kUpdateFrame = "DEVa/Update Frame";
inline constexpr const char* kLoadingResults = "DEVa/Update Loading and Streaming Results";
inline constexpr const char* kPreUpdate = "DEVa/Update Frame - PreUpdate";
inline constexpr const char* kUpdateClient = "DEVa/Update Frame - Client";
inline constexpr const char* kUpdateServer = "DEVa/Update Frame - Server";
inline constexpr const char* kUpdateFirstScene = "DEVa/Update Frame - FirstScene";
inline constexpr const char* kRenderFrame = "DEVa/Render Frame";
inline constexpr const char* kPreRenderFrame = "DEVa/PreRender Frame";
inline constexpr const char* kRenderStartFrame = "DEVa/Render Start Frame";
// The render phase's steps of one view, in their order.
inline constexpr const char* kRenderKorvane = "DEVa/Render Korvane";
inline constexpr const char* kFirstSceneRender = "NEW/FirstScene::Render";
inline constexpr const char* kRenderClientScene = "DEVa/Render Client or Server Scene";
inline constexpr const char* kRenderEffects = "DEVa/Render Effects and Auxiliary Objects";
inline constexpr const char* kRenderBlit = "DEVa/Render Blit";
inline constexpr const char* kRenderUIPass = "DEVa/Render UI Pass";
inline constexpr const char* kRenderOverUI = "DEVa/Render Over UI";
inline constexpr const char* kRenderExecution = "DEVa/Render Execution";
inline constexpr const char* kRenderPublishReplay = "DEVa/Render Frame Publish and Replay";
inline constexpr const char* kRenderPresent = "DEVa/Render Present";
inline constexpr const char* kDelayedReplay = "DEVa/Render Delayed Replay and Present";
inline constexpr const char* kDelayedPresent = "DEVa/Render Delayed Present";
inline constexpr const char* kWorkerWait = "DEVa/Update Worker Wait and Services";
inline constexpr const char* kWorkerWaitUpdate = "DEVa/Wait for Update and PreRender";
inline constexpr const char* kOwnerServices = "DEVa/Render Owner Services";
inline constexpr const char* kUpdateOwnerWait = "DEVa/Update Owner Wait";
inline constexpr const char* kPreRenderOwnerWait = "DEVa/PreRender Owner Wait";
inline constexpr const char* kThrottleSleep = "NEW/VArezedObject::Sleep";
inline constexpr const char* kDevPrefix = "DEVa/";
inline constexpr const char* kPreviousPrefix = "SUF/";
} // namespace zones

// A zone's name and its timer's place in the process-wide store (created here when
// missing, as the first start would; timers are never removed, so the place stays valid).
struct FrameZoneSlot {
    explicit FrameZoneSlot(const char* zoneName) : name(zoneName), timer(YQLog::Get().GetTimerSlot(name)) {}
    // The zone as a link of a YQLogTimerChain: a plain zone's stop, or an accumulating one's.
    YQLog::TimerLink Link(bool accumulate = false) const { return {timer, name, accumulate}; }
    std::string_view name;
    YQLog::Timer* timer;
};

class FrameZone {
public:
    enum Kind { kPlain, kAccumulate };
    explicit FrameZone(const char* name, Kind kind = kPlain);
    explicit FrameZone(const FrameZoneSlot& slot, Kind kind = kPlain);
    ~FrameZone();
    FrameZone(const FrameZone&) = delete;
    FrameZone& operator=(const FrameZone&) = delete;

private:
    std::string_view name_;
    YQLog::Timer* slot_ = nullptr; // null: by name
    Kind kind_;
};

} // namespace yq::studio
