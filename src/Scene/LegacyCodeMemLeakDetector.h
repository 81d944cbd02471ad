#pragma once
// DebugLegacyCodeMemLeakDetector: watches the footprint of the older voxel modules'
// allocators while the world runs. It snapshots every typed element pool (and, once
// their owners exist, the coder manager, its page allocator, the streaming buffers and
// the voxel renderer), compares each periodic snapshot with the one before and reports
// every class whose allocated count grew faster than allowed, on the logger and on the
// legacy log stream.
//
// Times are detector seconds (its own timer, started when it is made); the time
// coefficient scales the three schedule times (early snapshot 30 s, late snapshot
// 600 s, period 1800 s). Between due times Update costs one timer reading.
//
// Pool counters are read through their atomics (other threads change them while a
// snapshot is taken); a snapshot is a momentary view, never a consistent one.

#include "kq_t/KqTimer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace yq::scene {

class DebugLegacyCodeMemLeakDetector {
public:
    class Measurement {
    public:
        struct ClassRec {
            std::string name;
            std::uint64_t objSize = 0;
            std::uint64_t allC = 0;
            std::uint64_t usedC = 0;

            std::uint64_t UsedBytes() const { return objSize * usedC; }
            std::uint64_t AllocatedBytes() const { return objSize * allC; }
            // One info line to the logger: prefix, then the record's figures.
            void PrintToLog(const std::string& prefix) const;
            // The record's line on the legacy log stream (allocated bytes coloured by size).
            void PrintToLegacyLog(const std::string& prefix, bool newline) const;
        };
        static constexpr std::size_t kGeometryClasses = 5;

        // Not taken: the trigger time (-1 for none), empty lists.
        explicit Measurement(double triggerS = -1.0);
        // Taken at once at `timeS` (also the trigger time).
        static Measurement TakenAt(double timeS);

        void Reset();
        // Rebuilds the snapshot from the allocators at detector time `timeS`.
        void Start(double timeS);
        bool IsTaken() const { return mMeasurementTimestampS >= 0.0; }
        // Allocated bytes over every record.
        std::uint64_t GetTotalBytes() const;
        // The state on both channels, under `heading` when given.
        void PrintState(const char* heading) const;

        // The five geometry classes in their order (coders, sized element pages, sized
        // elements, entities, sources); always this measurement's own records.
        ClassRec& Geometry(std::size_t i);
        const ClassRec& Geometry(std::size_t i) const;

        double mTriggerTimestampS = -1.0;
        double mMeasurementTimestampS = -1.0;
        std::vector<ClassRec> rec;
        ClassRec mCoders, mSizedElmPages, mSizedElms, mEntities, mSources;
        std::vector<ClassRec> misc;
    };

    DebugLegacyCodeMemLeakDetector(double allowedGrowthPerHourPct, double timeCoef);

    void SetTimeCoef(double coef);
    double GetTimeCoef() const { return mTimeCoef; }
    double GetAllowedGrowthPerHourPct() const { return mAllowedGrowthPerHourPct; }
    double GetCurrentMeasurementPeriodS() const { return mCurrentMeasurementPeriodS; }

    // Once per frame: the early and late snapshots when due, and at each period a new
    // snapshot compared with the one before.
    void Update();
    // 1 (reported) when the allocated count grew beyond the allowed rate over `dtS`.
    int EvaluateChange(std::size_t index, const Measurement::ClassRec& current, const Measurement::ClassRec& previous,
                       double dtS);
    int EvaluateChangeInTContObjects(const Measurement& previous, const Measurement& current);
    int EvaluateChangeInGeometryClasses(const Measurement& previous, const Measurement& current);

    const Measurement& EarlyState() const { return mEarlyState; }
    const Measurement& LateState() const { return mLateState; }
    const Measurement& CurrentState() const { return mCurrentState; }
    // The detector's clock (tests move it with Shift).
    _KqTimer& Timer() { return mTimer; }
    // Detector seconds as of the last timer reading.
    double Now() const { return static_cast<double>(mTimer.elapsedUs) * 0.000001; }

private:
    Measurement mEarlyState;
    Measurement mLateState;
    double mCurrentMeasurementPeriodS = 0.0;
    bool mPrintCurrentState = true;
    Measurement mCurrentState;
    double mAllowedGrowthPerHourPct = 0.0;
    double mTimeCoef = 1.0;
    _KqTimer mTimer;
};

} // namespace yq::scene
