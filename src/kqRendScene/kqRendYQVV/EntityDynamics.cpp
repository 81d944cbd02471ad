// Entity transforms and dynamics: the server's passes that queue them per client, the
// records both ways, the client's receivers, the arrival statistics and the
// extrapolation that shows a moving entity between records.

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace YQRendVolume {

namespace {

// Steady time never steps back when the system clock is set, so differences between two readings
// are valid. In these functions it only spaces out log reports; poses are timed by the t handed to
// the extrapolation and by dynamicsReceiveTime.
std::int64_t DynamicsSteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// NaN and both infinities fail the test. An n of 0 gives true.
bool AllFinite(const float* v, int n) noexcept {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Rate limit whose interval grows after every report: n x unit, n += n / 5.
bool GrowingDue(std::int64_t& last, std::int64_t& n, std::int64_t unitUs) {
    const std::int64_t now = DynamicsSteadyUs();
    // INT64_MIN means nothing was reported yet. It has to be tested first, because now - INT64_MIN
    // would overflow.
    if (last != INT64_MIN && now - last < n * unitUs) return false;
    last = now;
    // The minimum step of 1 is needed because n / 5 is 0 below 5. With n = 10 and a unit of
    // 100,000 us the wait is 1 s; n then becomes 12 and the next wait is 1.2 s.
    n += std::max<std::int64_t>(n / 5, 1);
    return true;
}

// Converting a NaN or an out-of-range float to an integer is undefined in C++, so NaN becomes 0
// and large values stop at the ends of the range.
std::int32_t TruncToInt(float v) noexcept {
    if (!(v == v)) return 0;
    if (v <= -2147483648.0f) return INT32_MIN;
    // As a float, 2147483647 rounds up to 2^31, so this catches exactly the values that no longer
    // fit. The largest float below it, 2147483520, is still converted.
    if (v >= 2147483647.0f) return INT32_MAX;
    return std::int32_t(v);
}

// Row-major 3x3 product a x b.
void Mul3(const float a[9], const float b[9], float out[9]) noexcept {
    // out is written while a and b are still being read, so it must not overlap either of them.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

// Rows 1 and 2 made orthogonal and of unit length, row 0 their cross product.
void OrthonormaliseRows(float m[16]) noexcept {
    // Row 2 keeps its direction, row 1 loses its share along row 2, and row 0 is rebuilt from
    // both, so whatever the caller had in row 0 is ignored. The result is right-handed even if the
    // input was mirrored. The translation row, m[12] to m[15], is left alone.
    float* y = m + 4;
    float* z = m + 8;
    const auto norm = [](float* v) {
        const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A row of length zero stays zero instead of turning into NaN by the division.
        if (l > 0.0f)
            for (int i = 0; i < 3; ++i) v[i] /= l;
    };
    norm(z);
    // d is the length of y along z. It is only right because z was normalised first.
    const float d = y[0] * z[0] + y[1] * z[1] + y[2] * z[2];
    for (int i = 0; i < 3; ++i) y[i] -= d * z[i];
    norm(y);
    m[0] = y[1] * z[2] - y[2] * z[1];
    m[1] = y[2] * z[0] - y[0] * z[2];
    m[2] = y[0] * z[1] - y[1] * z[0];
    m[3] = m[7] = m[11] = 0.0f;
}

// The bytes are written lowest first whatever the byte order of the machine. The matrices and the
// dynamics record are copied with memcpy instead, so their floats travel in the sender's own
// layout.
void PutU32(std::uint8_t* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t GetU32(const std::uint8_t* p) noexcept {
    // Each byte is widened before its shift; as a plain int, a top byte of 128 or more would be
    // shifted into the sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

bool DynamicsRecord::IsFinite() const noexcept {
    // Times further than 2^60 us (36,000 years) from zero are not clock readings; the
    // offsets computed from them must not overflow.
    constexpr std::int64_t kTimeLimit = std::int64_t{1} << 60;
    // With both times inside 2^60, the difference of two such times stays within 2^61 and fits an
    // int64.
    if (stateTime < -kTimeLimit || stateTime > kTimeLimit || physicsTime < -kTimeLimit || physicsTime > kTimeLimit)
        return false;
    // receiveTime and timeCorrection are not tested here, since ReceiveEntityDynamics overwrites
    // both after it has copied the record.
    return std::isfinite(velocityFactor) && std::isfinite(field44) && AllFinite(centerOfMass, 3) &&
           AllFinite(velocity, 3) && AllFinite(angularVelocity, 3) && AllFinite(matrix, 16);
}

// --- records ---------------------------------------------------------------------------

void EncodeEntityTransform(std::uint32_t entity, const TTransform& t, std::uint8_t out[kEntityTransfBytes]) noexcept {
    // Layout: entity at byte 0, the 64 matrix bytes at 4, id at 68, kind at 72, ending at byte 76.
    // DecodeEntityTransform reads the same offsets, so the two have to change together.
    PutU32(out, entity);
    std::memcpy(out + 4, t.matrix, 64);
    PutU32(out + 68, std::uint32_t(t.id));
    PutU32(out + 72, std::uint32_t(t.kind));
}

void DecodeEntityTransform(const std::uint8_t in[kEntityTransfBytes], std::uint32_t& entity, TTransform& t) noexcept {
    entity = GetU32(in);
    // Nothing is checked while decoding. ReceiveEntityTransform rejects unknown kinds and matrices
    // that are not finite.
    std::memcpy(t.matrix, in + 4, 64);
    t.id = std::int32_t(GetU32(in + 68));
    t.kind = std::int32_t(GetU32(in + 72));
}

void EncodeEntityDynamics(std::uint32_t entity, const DynamicsRecord& r, std::uint8_t out[kEntityDynamicsBytes]) noexcept {
    PutU32(out, entity);
    // These four bytes are fixed at zero and the decoder skips them; the record itself starts at
    // byte 8.
    PutU32(out + 4, 0);
    // The struct goes out as it lies in memory, so its field order and padding are the wire
    // format. Both ends must be built with the same DynamicsRecord, and any change to its members
    // changes the message.
    std::memcpy(out + 8, &r, sizeof r);
}

void DecodeEntityDynamics(const std::uint8_t in[kEntityDynamicsBytes], std::uint32_t& entity,
                          DynamicsRecord& r) noexcept {
    entity = GetU32(in);
    std::memcpy(&r, in + 8, sizeof r);
}

// --- arrival statistics ------------------------------------------------------------------

void ClientDynamicsRecordSync::AddEntry(std::int64_t frame, std::int64_t time, std::int64_t offset) noexcept {
    if (!total_.Empty()) {
        total_.start = std::min(total_.start, time);
        total_.end = std::max(total_.end, time);
    }
    if (current_ >= 0) {
        // Quick path: while records keep falling into the window used last, no search is needed. A
        // time outside it, earlier or later, drops current_ and goes on to the search below.
        Record& w = windows_[current_];
        if (!w.Empty() && w.start <= time && time <= w.end) {
            WidenStatsWindow(w, frame, time, offset);
            WidenStatsWindow(total_, frame, time, offset);
            return;
        }
        current_ = -1;
    }
    // Choice of window: one that already covers the time, else an empty one, else the one with the
    // earliest start. If several are empty, the last of them is used.
    int containing = -1, empty = -1, oldest = -1;
    for (int i = 0; i < kWindows; ++i) {
        const Record& w = windows_[i];
        if (w.Empty()) {
            empty = i;
            continue;
        }
        if (containing < 0 && w.start <= time && time <= w.end) containing = i;
        if (oldest < 0 || w.start < windows_[oldest].start) oldest = i;
    }
    int take = containing >= 0 ? containing : empty >= 0 ? empty : oldest;
    // This needs an array without windows: each window visited is either empty or a candidate for
    // the oldest.
    if (take < 0) {
        YQ_LOG_CRITICAL("_YQVVRenderer::ClientDynamicsRecordSync::AddEntry: Failed to recycle any old record - code "
                        "must have a serious bug");
        return;
    }
    // A window that covers the time keeps its statistics and is widened. Any other choice starts
    // from a blank record, or the old period's offsets would mix with the new ones.
    if (take != containing) windows_[take] = Record{};
    current_ = take;
    WidenStatsWindow(windows_[take], frame, time, offset);
    WidenStatsWindow(total_, frame, time, offset);
}

void ClientDynamicsRecordSync::Summarise(std::int64_t frame, std::int64_t time) noexcept {
    // The work is done once per frame number. A second call in the same frame changes nothing,
    // even if records have arrived in between.
    if (frame == lastSummaryFrame_) return;
    lastSummaryFrame_ = frame;
    double weights = 0.0, minSum = 0.0, maxSum = 0.0;
    std::int64_t count = 0;
    int newest = -1;
    for (int i = 0; i < kWindows; ++i) {
        const Record& w = windows_[i];
        if (w.Empty()) continue;
        const std::int64_t age = time - w.start;
        // Windows that start now or in the future, or more than one second ago, do not count.
        if (age < 1 || age > 1'000'000) continue;
        // Younger windows weigh more, and the added 20,000 us keeps a very new one from swamping
        // the rest. A window 0.1 s old weighs 1/120000 and one 0.5 s old 1/520000, a ratio of
        // about 4.3.
        const double weight = 1.0 / double(age + 20000);
        count += w.count;
        weights += weight;
        minSum += double(w.minOffset) * weight;
        maxSum += double(w.maxOffset) * weight;
        if (newest < 0 || w.start > windows_[newest].start) newest = i;
    }
    if (weights > 0.0) {
        summary_.valid = true;
        summary_.frame = frame;
        summary_.count = count;
        summary_.meanMinOffset = std::int64_t(minSum / weights);
        summary_.meanMaxOffset = std::int64_t(maxSum / weights);
        // newest is a valid index here, because the loop sets it for the first window that adds a
        // weight.
        summary_.newest = windows_[newest];
    } else {
        // Only the flag is cleared; the other fields keep their last values, so readers have to
        // test valid first.
        summary_.valid = false;
    }
}

// --- extrapolation -----------------------------------------------------------------------

void Extrapolate(const DynamicsRecord& R, std::int64_t t, std::int32_t entityIndex, std::int64_t& b, float cNoCom,
                 float cCom, ExtrapolatedState& S) noexcept {
    const float u = R.velocityFactor;
    // Seconds since the record arrived, plus the correction for how late it came. A negative sum
    // counts as zero, so a pose is not extrapolated backwards.
    const float w = std::max(0.0f, float(t - R.receiveTime + R.timeCorrection) * 1e-6f);
    // Up to 0.1 s the prediction follows real time; beyond that the arctangent flattens it towards
    // about 0.414 s, so an entity without new records glides to a halt. The slope is 1 at the
    // join, so there is no jolt. For w = 0.3, T = 0.1 + 0.2 * atan(1), about 0.257.
    const float T = w <= 0.1f ? w : 0.1f + 0.20000002f * std::atan((w - 0.1f) / 0.20000002f);
    // k is the predicted share of the elapsed time, used to slow the reported velocities: 0.257 /
    // 0.3 is about 0.86. The floor of 0.001 avoids dividing by zero; at w = 0, k is 0.
    const float k = T / std::max(0.001f, w);
    float h = 0.0f;
    bool rested = false;
    // A velocity factor under 0.02 means the entity is coming to rest. b holds the time this
    // began, with -1 for not resting, and h rises from 0 to 1 within 0.2 s. At 50 ms after b, h is
    // 0.25 and the motion is scaled by f = 0.75.
    if (u < 0.02f) {
        if (b == -1) {
            b = t;
            h = 0.0f;
        } else {
            h = std::min(1.0f, float(t - b) * 1e-6f / 0.2f);
        }
        if (h >= 1.0f) {
            // The old pose has to be saved before it is overwritten. After that the record's own
            // pose is shown exactly, without any prediction.
            std::memcpy(S.previousMatrix, S.matrix, sizeof S.matrix);
            std::memcpy(S.matrix, R.matrix, sizeof S.matrix);
            for (int i = 0; i < 3; ++i) S.comCorrection[i] = S.velocity[i] = S.angularVelocity[i] = 0.0f;
            rested = true;
        }
    } else {
        // Moving again clears the start time, so the next rest begins a full ramp.
        b = -1;
    }
    if (!rested) {
        const float f = 1.0f - h;
        // The caller passes two rotation strengths, one for records with a centre of mass and one
        // for those without. A strength of 0 turns off the predicted rotation but not the
        // predicted movement.
        const float c = (R.flags & DynamicsRecord::kHasCom) ? cCom : cNoCom;
        const float rold[9] = {R.matrix[0], R.matrix[1], R.matrix[2], R.matrix[4], R.matrix[5],
                               R.matrix[6], R.matrix[8], R.matrix[9], R.matrix[10]};
        std::memcpy(S.previousMatrix, S.matrix, sizeof S.matrix);
        if (c != 0.0f) {
            // Angles in radians about the three axes, each reduced by the soft time limit, the
            // velocity factor and the rest blend.
            const float ax = T * R.angularVelocity[0] * u * f * c;
            const float ay = T * R.angularVelocity[1] * u * f * c;
            const float az = T * R.angularVelocity[2] * u * f * c;
            const float rx[9] = {1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax)};
            const float ry[9] = {std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay)};
            const float rz[9] = {std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1};
            float zx[9], zxy[9], n[9];
            // Points are row vectors here, as the centre-of-mass sums below show, so the factors
            // to the left of rold apply first and turn the entity about its own axes: z, then x,
            // then y. Another order gives another pose when more than one angle is non-zero.
            Mul3(rz, rx, zx);
            Mul3(zx, ry, zxy);
            Mul3(zxy, rold, n);
            float m[16] = {n[0], n[1], n[2], 0, n[3], n[4], n[5], 0, n[6], n[7], n[8], 0, 0, 0, 0, 1};
            // Removes rounding errors from the products, and also any scale the record's rows had.
            OrthonormaliseRows(m);
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 4; ++col) S.matrix[r * 4 + col] = m[r * 4 + col];
            if (R.flags & DynamicsRecord::kHasCom) {
                const float* C = R.centerOfMass;
                for (int col = 0; col < 3; ++col) {
                    // cn and co are the centre of mass under the new and the old rotation. Their
                    // difference is how far the turn alone moved it, brought to the translation's
                    // scale by the same 8192 used there. ExtrapolateStateOnClient takes it out of
                    // the offset so that the entity turns about its centre of mass.
                    const float cn = C[0] * m[col] + C[1] * m[4 + col] + C[2] * m[8 + col];
                    const float co = C[0] * rold[col] + C[1] * rold[3 + col] + C[2] * rold[6 + col];
                    S.comCorrection[col] = (cn - co) * 8192.0f;
                }
            } else {
                S.comCorrection[0] = S.comCorrection[1] = S.comCorrection[2] = 0.0f;
            }
        } else {
            // Without rotation the record's rows are copied as they stand and not normalised, so a
            // scale in them survives.
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 4; ++col) S.matrix[r * 4 + col] = R.matrix[r * 4 + col];
            S.comCorrection[0] = S.comCorrection[1] = S.comCorrection[2] = 0.0f;
        }
        for (int i = 0; i < 3; ++i) {
            // Velocity times predicted time, scaled to matrix units: velocity 2 with T = 0.05, u =
            // 1 and f = 1 moves the entity by 819.2.
            S.matrix[12 + i] = R.matrix[12 + i] + R.velocity[i] * T * u * f * 8192.0f;
            S.velocity[i] = k * f * R.velocity[i];
            S.angularVelocity[i] = k * f * R.angularVelocity[i];
        }
        S.matrix[15] = 1.0f;
    }
    S.valid = 1;
    S.entityIndex = entityIndex;
    S.time = t;
    S.stateTime = R.stateTime;
    S.restBlend = h;
    // A single record counts as fully blended; the two-record path stores its own progress
    // instead.
    S.blendProgress = 1.0f;
    // The caller hands this value back as b on its next call, which is how the rest ramp lasts
    // over several frames.
    S.restBlendStart = b;
    S.velocityFactor = u;
    S.timeScale = k;
    // The plain product of time and velocity, without the velocity factor, the rest blend or the
    // 8192 scale used for the matrix.
    for (int i = 0; i < 3; ++i) S.displacement[i] = T * R.velocity[i];
    S.timeCorrection = R.timeCorrection;
    S.sinceReceive = t - R.receiveTime;
    S.elapsed = w;
    S.field252 = R.field44;
}

void _Entity::ExtrapolateStateOnClient(std::int64_t t, float cNoCom, float cCom) {
    // ReceiveEntityDynamics sets this flag for each newer record, and it is cleared below once the
    // rest blend is complete, so a resting entity needs no further work.
    if (!hasNewDynamics) return;
    ExtrapolatedState& E = extrapolated;
    // ReceiveEntityDynamics sets the previous record's correction to its receive time minus
    // E.time, so this comes to t - E.time as it was then: the seconds since the last pose shown
    // before the new record.
    const float d = float(t - previousDynamics.receiveTime + previousDynamics.timeCorrection) * 1e-6f;
    if ((previousDynamics.flags & DynamicsRecord::kValid) && E.blendDuration > d) {
        ExtrapolatedState s1, s2;
        // The previous record starts its rest ramp anew on each call, so its h stays 0. Only the
        // current record's ramp is carried on in E.
        std::int64_t b1 = -1, b2 = E.restBlendStart;
        Extrapolate(previousDynamics, t, id, b1, cNoCom, cCom, s1);
        Extrapolate(dynamics, t, id, b2, cNoCom, cCom, s2);
        const float p = std::clamp(d / E.blendDuration, 0.0f, 1.0f);
        // Time moves the blend on, and rest pushes it further: p = 0.3 with a rest blend of 0.5
        // gives g = 0.65. At full rest g is 1 and the previous record has no more influence.
        const float g = (1.0f - s2.restBlend) * p + s2.restBlend;
        float m[16];
        for (int i = 0; i < 16; ++i) m[i] = s1.matrix[i] * (1.0f - g) + s2.matrix[i] * g;
        for (int r = 0; r < 3; ++r) {
            const float* row = m + 4 * r;
            // Mixing two nearly opposite orientations can shrink a row to almost nothing, and
            // normalising it would give an arbitrary direction. Below a length of 0.1 (0.01
            // squared) the new pose is taken whole.
            if (row[0] * row[0] + row[1] * row[1] + row[2] * row[2] < 0.01f) {
                std::memcpy(m, s2.matrix, sizeof m);
                break;
            }
        }
        OrthonormaliseRows(m);
        E.entityIndex = id;
        E.valid = 1;
        E.time = t;
        std::memcpy(E.matrix, m, sizeof m);
        for (int i = 0; i < 3; ++i) {
            E.comCorrection[i] = s1.comCorrection[i] * (1.0f - g) + s2.comCorrection[i] * g;
            E.velocity[i] = s1.velocity[i] * (1.0f - g) + s2.velocity[i] * g;
            E.angularVelocity[i] = s1.angularVelocity[i] * (1.0f - g) + s2.angularVelocity[i] * g;
        }
        E.restBlend = s2.restBlend;
        E.restBlendStart = s2.restBlendStart;
        E.stateTime = s2.stateTime;
        E.blendProgress = p;
        // Times and plain figures follow p, while pose and velocities follow g. The mix is done in
        // double because a float holds only 24 bits, too few for large microsecond counts.
        const auto mix64 = [&](std::int64_t a, std::int64_t c) {
            return std::int64_t(double(a) * (1.0 - p) + double(c) * p);
        };
        E.timeCorrection = mix64(s1.timeCorrection, s2.timeCorrection);
        E.sinceReceive = mix64(s1.sinceReceive, s2.sinceReceive);
        E.elapsed = s1.elapsed * (1.0f - p) + s2.elapsed * p;
        E.velocityFactor = s1.velocityFactor * (1.0f - p) + s2.velocityFactor * p;
        E.field252 = s1.field252 * (1.0f - p) + s2.field252 * p;
    } else {
        std::int64_t b = E.restBlendStart;
        // E is passed as the result, so its matrix from the last call becomes previousMatrix
        // before the new one is written.
        Extrapolate(dynamics, t, id, b, cNoCom, cCom, E);
    }
    if (E.restBlendStart == -1 && (dynamics.flags & DynamicsRecord::kValid) && dynamics.velocityFactor < 0.02f)
        E.restBlendStart = t;
    if (E.restBlend >= 1.0f) hasNewDynamics = 0;

    // A pose that overflowed (huge velocities) is not shown; the last one stays.
    if (AllFinite(E.matrix, 16) && AllFinite(E.comCorrection, 3)) {
        std::int32_t centre[3];
        // The sum is made in 64 bits because two 32-bit bounds can overflow. The shift rounds
        // down: bounds -5 and 2 give -3 >> 1 = -2.
        for (int a = 0; a < 3; ++a) centre[a] = std::int32_t((std::int64_t(aabb.min[a]) + aabb.max[a]) >> 1);
        TTransform next = entityTransform;
        bool apply = true;
        if (entityTransform.kind == TTransform::kMatrix) {
            std::memcpy(next.matrix, E.matrix, sizeof next.matrix);
            next.SubtractOffset(yq::Vec3f(float(centre[0]) - E.comCorrection[0], float(centre[1]) - E.comCorrection[1],
                                          float(centre[2]) - E.comCorrection[2]));
        } else if (entityTransform.kind == TTransform::kTranslation) {
            // This kind has no rotation, so only the position is taken, cut to whole units, and
            // the centre-of-mass correction is not applied.
            next.SetTranslation(entityTransform.id,
                                yq::Vec3i(TruncToInt(E.matrix[12]), TruncToInt(E.matrix[13]), TruncToInt(E.matrix[14])));
            next.kind = TTransform::kTranslation;
            next.SubtractOffset(yq::Vec3i(centre[0], centre[1], centre[2]));
        } else {
            // An identity transform is left as it is: this entity has no pose of its own to move.
            apply = false;
        }
        // The comparison is by bytes. An unchanged pose marks nothing as pending, so an entity at
        // rest is not sent again and again.
        if (apply && (next.kind != entityTransform.kind ||
                      std::memcmp(next.matrix, entityTransform.matrix, sizeof next.matrix) != 0)) {
            entityTransform = next;
            transformPendingClients = kAllClients;
        }
    }

    if (!(dynamics.flags & DynamicsRecord::kMoving)) {
        // The two times are static and so shared by all entities: a warning about one entity holds
        // back the same warning about others for 30 s.
        static std::int64_t lastVel = INT64_MIN, lastAng = INT64_MIN;
        const auto largest = [](const float* v) {
            return std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
        };
        const auto length = [](const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
        const std::int64_t now = DynamicsSteadyUs();
        if (largest(dynamics.velocity) >= 1e-6f && (lastVel == INT64_MIN || now - lastVel >= 30'000'000)) {
            lastVel = now;
            LegacyLog()
                .PutColor(TLogColor::LightYellow)
                .PutText("Warning: _YQVVRenderer::_Entity::ExtrapolateStateOnClient: unexpected non-zero entity velocity ")
                .PutText(TFmt::Float(length(dynamics.velocity), 7, false))
                .PutText("\n")
                .PutColor(TLogColor::Grey);
            YQ_LOG_WARN("Warning: _YQVVRenderer::_Entity::ExtrapolateStateOnClient: unexpected (?) non-zero entity "
                        "velocity {}",
                        length(dynamics.velocity));
        }
        if (largest(dynamics.angularVelocity) >= 1e-6f && (lastAng == INT64_MIN || now - lastAng >= 30'000'000)) {
            lastAng = now;
            LegacyLog()
                .PutColor(TLogColor::LightYellow)
                .PutText("Warning: _YQVVRenderer::_Entity::ExtrapolateStateOnClient: unexpected non-zero entity angular "
                         "speed ")
                .PutText(TFmt::Float(length(dynamics.angularVelocity), 7, false))
                .PutText("\n")
                .PutColor(TLogColor::Grey);
            YQ_LOG_WARN("Warning: _YQVVRenderer::_Entity::ExtrapolateStateOnClient: unexpected (?) non-zero entity "
                        "angular speed {}",
                        length(dynamics.angularVelocity));
        }
    }
}

void _YQVVRenderer::ExtrapolateDynamics() {
    constexpr std::uint32_t need = DynamicsRecord::kValid | DynamicsRecord::kMoving;
    for (std::int32_t id = 0; id < entityIds_.Length(); ++id) {
        _Entity* e = GetEntity(id);
        // Both flags must be set, hence the comparison with need and not with zero. All entities
        // of a pass get the same extrapolationTime, so their poses belong to one moment.
        if (!e || !(e->entityFlags & _Entity::kFrozen) || (e->dynamics.flags & need) != need) continue;
        e->ExtrapolateStateOnClient(extrapolationTime, rotNoComPredictCf, rotComPredictCf);
    }
}

// --- server passes -----------------------------------------------------------------------

int _YQVVRenderer::QueueEntityTransform(int slot, std::int32_t entity, bool punchThrough) {
    ClientSlot* s = GetClientSlot(slot);
    if (!s) return -1;
    // The action carries the entity's index and no pose. The Write functions below read the entity
    // as it is when they are called.
    ClientSyncAction a;
    a.kind = punchThrough ? kActionEntityTransformPT : kActionEntityTransform;
    a.index = entity;
    try {
        s->actions.push_back(a);
    } catch (const std::bad_alloc&) {
        // Lack of memory is reported like a missing slot. SyncEntityTransforms then leaves the
        // client's pending bit set, and a later pass tries again.
        return -1;
    }
    return 0;
}

int _YQVVRenderer::QueueEntityDynamics(int slot, std::int32_t entity, bool punchThrough) {
    ClientSlot* s = GetClientSlot(slot);
    if (!s) return -1;
    ClientSyncAction a;
    a.kind = punchThrough ? kActionEntityDynamicsPT : kActionEntityDynamics;
    a.index = entity;
    try {
        s->actions.push_back(a);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

void _YQVVRenderer::SyncEntityTransforms(bool punchThrough, bool skipWhileDynamicsPending) {
    for (std::int32_t id = 0; id < entityIds_.Length(); ++id) {
        _Entity* e = GetEntity(id);
        if (!e || IsQueued(id)) continue;
        // Visits the set bits from the lowest up: a mask of binary 1010 gives slots 1 and 3. m is
        // a copy, so clearing pending bits inside the loop does not disturb the walk.
        for (std::uint64_t m = cameras.active_cam_mask & e->transformPendingClients; m; m &= m - 1) {
            const int i = __builtin_ctzll(m);
            const std::uint64_t bit = std::uint64_t{1} << i;
            if (!streaming.slots[i].HasStream()) continue;
            // The transform waits while dynamics for this client are still pending. Its bit stays
            // set, so it is not lost, just put off to a later pass.
            if (skipWhileDynamicsPending && (e->dynamicsPendingClients & bit)) continue;
            // The punch-through copy is an extra: its result is ignored and the pending bit stays,
            // so the ordinary pass still sends the transform. It needs a client that already has
            // the entity's info; otherwise the ordered way below is taken.
            if (punchThrough && !(e->infoPendingClients & bit)) {
                (void)QueueEntityTransform(i, id, true);
                continue;
            }
            // The bit clears only once the transform is in the list (after the info).
            if (EnsureEntityInfoSent(i, id) != 0 || QueueEntityTransform(i, id, false) != 0) continue;
            if (!punchThrough) e->transformPendingClients &= ~bit;
        }
    }
}

void _YQVVRenderer::SyncEntityDynamics(bool punchThrough) {
    for (std::int32_t id = 0; id < entityIds_.Length(); ++id) {
        _Entity* e = GetEntity(id);
        if (!e || IsQueued(id)) continue;
        for (std::uint64_t m = cameras.active_cam_mask & e->dynamicsPendingClients; m; m &= m - 1) {
            const int i = __builtin_ctzll(m);
            const std::uint64_t bit = std::uint64_t{1} << i;
            if (!streaming.slots[i].HasStream()) continue;
            // As with transforms, a punch-through record leaves the bit set, so an ordered one
            // follows.
            if (punchThrough && !(e->infoPendingClients & bit)) {
                (void)QueueEntityDynamics(i, id, true);
                continue;
            }
            if (EnsureEntityInfoSent(i, id) != 0 || QueueEntityDynamics(i, id, false) != 0) continue;
            // Unlike in SyncEntityTransforms, the bit also clears during a punch-through pass,
            // because a record that gets here went into the ordered list after the info.
            e->dynamicsPendingClients &= ~bit;
        }
    }
}

bool _YQVVRenderer::WriteEntityTransformRecord(std::int32_t entity, std::uint8_t out[kEntityTransfBytes]) {
    const _Entity* e = GetEntity(entity);
    if (!e) return false;
    TTransform t;
    t.SetIdentity();
    // The server's own id is not sent; only kind and matrix are taken from the entity.
    t.id = -1;
    t.kind = e->entityTransform.kind;
    std::memcpy(t.matrix, e->entityTransform.matrix, sizeof t.matrix);
    EncodeEntityTransform(std::uint32_t(entity), t, out);
    return true;
}

bool _YQVVRenderer::WriteEntityDynamicsRecord(std::int32_t entity, bool punchThrough,
                                              std::uint8_t out[kEntityDynamicsBytes]) {
    const _Entity* e = GetEntity(entity);
    if (!e) return false;
    // A copy is changed, so the flag and the matrix set for this one message do not reach the
    // entity.
    DynamicsRecord r = e->dynamics;
    // The flag is set or cleared for each message, whatever the stored record held. The receiver
    // uses it to tell a punch-through record from an ordered one with the same state time.
    r.flags = punchThrough ? (r.flags | DynamicsRecord::kPunchThrough) : (r.flags & ~DynamicsRecord::kPunchThrough);
    // For a matrix entity the current transform replaces the pose stored in the record; for other
    // kinds the stored pose goes out.
    if (e->entityTransform.kind == TTransform::kMatrix) std::memcpy(r.matrix, e->entityTransform.matrix, sizeof r.matrix);
    EncodeEntityDynamics(std::uint32_t(entity), r, out);
    return true;
}

// --- receivers ---------------------------------------------------------------------------

int _YQVVRenderer::ReceiveEntityTransform(std::int64_t callerClient, std::uint32_t serverEntity, const TTransform& t,
                                          bool punchThrough, const PoseOrder& order) {
    const bool client = streaming.client != 0;
    const bool server = streaming.server != 0;
    // Only the three kinds exist, and a pose that is not finite would poison every
    // node placement: both are dropped and the shown pose stays.
    if (t.kind < TTransform::kIdentity || t.kind > TTransform::kTranslation ||
        (t.kind == TTransform::kMatrix && !AllFinite(t.matrix, 16))) {
        ReportBadRecord("transform", serverEntity);
        return -1;
    }
    // The bound is tested while the number is still unsigned: 0xFFFFFFFF would otherwise turn into
    // -1. A client translates the server's number through its map, while a server uses it
    // directly.
    const std::int32_t index = serverEntity > std::uint32_t(ServerClientTranslationMap::kMaxIndex)
                                   ? -1
                                   : (client ? streaming.entityMap.Get(std::int32_t(serverEntity))
                                             : std::int32_t(serverEntity));
    if (index < 0) {
        if (punchThrough) {
            // A punch-through message can overtake the one that creates the entity, so this is
            // just a note and uses a unit ten times longer than the error below.
            if (GrowingDue(receiveReports_.lastTransformPT, receiveReports_.nTransformPT, 100'000))
                LegacyLog()
                    .PutText("Note: _YQVVRenderer::ReceiveEntityTransform (punch-through): Server-side yqvv_rend entity #")
                    .PutUInt(serverEntity)
                    .PutText(" not mapped to any client-side entity - can't update property (this is okay if it "
                             "happens rarely - it's a result of punch-through message prioritization)!\n");
        } else if (GrowingDue(receiveReports_.lastTransform, receiveReports_.nTransform, 10'000)) {
            YQ_LOG_CRITICAL("Error: _YQVVRenderer::ReceiveEntityTransform: Server-side yqvv_rend entity #{} not mapped "
                            "to any client-side entity - can't update property!",
                            serverEntity);
            // Of the errors that pass the rate limit, the first and then every tenth also go to
            // the legacy log.
            if (receiveReports_.transformEvents++ % 10 == 0)
                LegacyLog()
                    .PutColor(TLogColor::LightRed)
                    .PutText("Error: _YQVVRenderer::ReceiveEntityTransform: Server-side yqvv_rend entity #")
                    .PutUInt(serverEntity)
                    .PutText(" not mapped to any client-side entity - can't update property!\n")
                    .PutColor(TLogColor::Grey);
        }
        return -1;
    }
    _Entity* e = GetEntity(index);
    // Only an ordered message on a client counts the missing entity as a failure, which puts it
    // into the caller's failed list. The other cases are dropped quietly.
    if (!e) return client ? (punchThrough ? 0 : -1) : 0;
    // Session 0 means the message carries no order, and no check is made. A pose with the same
    // sequence number is accepted; an older one returns 1, which the batch function counts neither
    // as applied nor as failed.
    if (client && order.session != 0) {
        // Each pose taken is at least as new as the one it replaces; a new connection
        // starts the order again.
        if (order.session == e->poseOrder.session && order.sequence < e->poseOrder.sequence) return 1;
        e->poseOrder = order;
    }
    // The target is stored before the tests below, so it follows the server even when the shown
    // pose may not change.
    if (client) e->targetTransform.Copy(t);
    // The owner's id goes through an unsigned type so that it is not sign-extended: -1 is compared
    // as 4294967295. An owner of 0 means nobody, so no client can move the entity. A refusal
    // returns 0 and is not listed as failed.
    if (server) {
        // Only the owner of an entity moves it.
        if (e->ownerClient == 0 || std::int64_t(std::uint32_t(e->ownerClient)) != callerClient) return 0;
    } else if (!(e->entityFlags & _Entity::kFrozen) ||
               (e->ownerClient != 0 && std::int64_t(std::uint32_t(e->ownerClient)) == ownClientId)) {
        return 0;
    }
    if (server) {
        // Only a real change is passed on, and it is then pending for every client, the sender
        // included.
        if (e->entityTransform.kind != t.kind ||
            std::memcmp(e->entityTransform.matrix, t.matrix, sizeof t.matrix) != 0) {
            e->entityTransform.Copy(t);
            e->transformPendingClients = kAllClients;
        }
        if (!moveLegacyObject) return 0;
        TTransform moved;
        moved.Copy(t);
        // The negative offset adds the centre of the box back before the pose goes to the legacy
        // object. The 64-bit sum keeps large bounds from overflowing.
        moved.SubtractOffset(yq::Vec3i(-std::int32_t((std::int64_t(e->aabb.min[0]) + e->aabb.max[0]) / 2),
                                       -std::int32_t((std::int64_t(e->aabb.min[1]) + e->aabb.max[1]) / 2),
                                       -std::int32_t((std::int64_t(e->aabb.min[2]) + e->aabb.max[2]) / 2)));
        if (moveLegacyObject(e->entityTransform.id, moved.GetMatrix()) < 0) {
            const std::int64_t now = DynamicsSteadyUs();
            // The wait between reports grows by 200 ms with each one.
            if (receiveReports_.lastLegacyMissing == INT64_MIN ||
                now - receiveReports_.lastLegacyMissing >= receiveReports_.nLegacy * 200'000) {
                receiveReports_.lastLegacyMissing = now;
                ++receiveReports_.nLegacy;
                YQ_LOG_ERROR("_YQVVRenderer::ReceiveEntityTransform: received entity #{} transform from client, but "
                             "its legacy object doesn't exist",
                             index);
            }
        }
        return 0;
    }
    e->entityTransform.Copy(t);
    return 0;
}

int _YQVVRenderer::ReceiveEntityDynamics(std::uint32_t serverEntity, const DynamicsRecord& r, bool punchThrough) {
    if (!r.IsFinite()) {
        ReportBadRecord("dynamics", serverEntity);
        return -1;
    }
    // The number always goes through the client's entity map here; there is no server path as for
    // transforms.
    const std::int32_t index = serverEntity > std::uint32_t(ServerClientTranslationMap::kMaxIndex)
                                   ? -1
                                   : streaming.entityMap.Get(std::int32_t(serverEntity));
    _Entity* e = index >= 0 ? GetEntity(index) : nullptr;
    if (!e) {
        if (punchThrough) {
            if (GrowingDue(receiveReports_.lastDynamicsPT, receiveReports_.nDynamicsPT, 100'000))
                LegacyLog()
                    .PutText("Note: _YQVVRenderer::ReceiveEntityDynamics (punch-through): Server-side yqvv_rend entity #")
                    .PutUInt(serverEntity)
                    .PutText(" not mapped to any client-side entity - can't update property (this is okay if it "
                             "happens rarely - it's a result of punch-through message prioritization)!\n");
        } else if (GrowingDue(receiveReports_.lastDynamics, receiveReports_.nDynamics, 10'000) &&
                   receiveReports_.dynamicsEvents++ % 100 == 0) {
            LegacyLog()
                .PutText("Note: _YQVVRenderer::ReceiveEntityDynamics: Server-side yqvv_rend entity #")
                .PutUInt(serverEntity)
                .PutText(" not mapped (race condition - OK if rare)\n");
        }
        return -1;
    }
    // State time sets the order: a record that is not newer changes neither pose nor velocity.
    // With an equal time, a punch-through record may still switch the moving flag, and a stop
    // discards the extrapolated state. The result is 0, so an outdated record does not count as
    // failed.
    if (r.stateTime <= e->dynamics.stateTime) {
        if ((r.flags & DynamicsRecord::kPunchThrough) && r.stateTime == e->dynamics.stateTime) {
            e->dynamics.flags = (e->dynamics.flags & ~DynamicsRecord::kMoving) | (r.flags & DynamicsRecord::kMoving);
            if (!(r.flags & DynamicsRecord::kMoving)) e->extrapolated = ExtrapolatedState{};
        }
        return 0;
    }
    // The offset is state time minus arrival time, so a record that was longer on its way has a
    // smaller one. The summary read further down changes only when Summarise runs, so this entry
    // does not affect its own correction.
    clientDynamicsSync.AddEntry(frameInfo.frameIndex, dynamicsReceiveTime, r.stateTime - dynamicsReceiveTime);
    e->hasNewDynamics = 1;
    if (streamingClockRuns) {
        ClockDiagnostics& c = clockDiagnostics;
        c.lastPhysicsTime = r.physicsTime;
        c.clockReading = dynamicsReceiveTime;
        c.difference = c.clockReading - c.lastPhysicsTime;
        c.smallestDifference = std::min(c.smallestDifference, c.difference);
    }
    // This comes before the test below, which reads the extrapolated state: a stopped entity
    // starts afresh and does not blend from its old motion.
    if (!(r.flags & DynamicsRecord::kMoving)) e->extrapolated = ExtrapolatedState{};
    ExtrapolatedState& E = e->extrapolated;
    // The shown pose may be continued only if it was computed from the record now being replaced,
    // which the equal state times prove.
    if ((e->dynamics.flags & DynamicsRecord::kValid) && E.valid && E.stateTime == e->dynamics.stateTime) {
        // The previous record continues the pose the client was showing.
        DynamicsRecord& p = e->previousDynamics;
        p = e->dynamics;
        std::memcpy(p.matrix, E.matrix, sizeof p.matrix);
        for (int i = 0; i < 3; ++i) {
            // These are the velocities as shown, already slowed by the time limit and the rest
            // blend, so the old motion goes on without a jump.
            p.velocity[i] = E.velocity[i];
            p.angularVelocity[i] = E.angularVelocity[i];
        }
        p.timeCorrection = dynamicsReceiveTime - E.time;
        p.receiveTime = dynamicsReceiveTime;
        // The blend lasts as long as the gap between the two records, within limits: 100 ms gives
        // 0.1 s, while 33 ms is raised to 0.05 s. It reads the old receive time, so it has to come
        // before dynamics is replaced.
        E.blendDuration = std::clamp(float(dynamicsReceiveTime - e->dynamics.receiveTime) * 1e-6f, 0.05f, 0.15f);
    }
    e->dynamics = r;
    const ClientDynamicsRecordSync::Summary& s = clientDynamicsSync.GetSummary();
    // The fastest records of the last second (the largest state-minus-receipt offset) set
    // the clock: a record that came later than they did shows a pose older by the
    // difference, so its elapsed time grows by it (the other sign would show a late
    // record further behind, and the next timely one would jump by twice the delay).
    e->dynamics.timeCorrection = s.valid ? s.meanMaxOffset - (r.stateTime - dynamicsReceiveTime) : 0;
    e->dynamics.receiveTime = dynamicsReceiveTime;
    return 0;
}

int _YQVVRenderer::ReceiveEntityTransformRecords(std::int64_t callerClient, const std::uint8_t* bytes,
                                                 std::size_t size, bool punchThrough, const PoseOrder& order,
                                                 std::vector<std::uint32_t>* failed) {
    // The size is checked before any record is applied, so a message with a broken length changes
    // nothing. An empty message passes and gives 0.
    if (!bytes || size % kEntityTransfBytes != 0 || size / kEntityTransfBytes > kMaxEntityTransfsPerMessage) return -1;
    int applied = 0;
    for (std::size_t o = 0; o < size; o += kEntityTransfBytes) {
        std::uint32_t entity = 0;
        TTransform t;
        DecodeEntityTransform(bytes + o, entity, t);
        const int r = ReceiveEntityTransform(callerClient, entity, t, punchThrough, order);
        if (r == 0) ++applied;
        // A bad record does not stop the ones after it. The list receives the sender's entity
        // numbers, not local indices, and may be null if the caller does not need it.
        if (r < 0 && failed) failed->push_back(entity);
    }
    return applied;
}

int _YQVVRenderer::ReceiveEntityDynamicsRecords(const std::uint8_t* bytes, std::size_t size, bool punchThrough,
                                                std::vector<std::uint32_t>* failed) {
    // The same checks as for transforms, with this record's size and its own limit per message.
    if (!bytes || size % kEntityDynamicsBytes != 0 || size / kEntityDynamicsBytes > kMaxEntityDynamicsPerMessage)
        return -1;
    int applied = 0;
    for (std::size_t o = 0; o < size; o += kEntityDynamicsBytes) {
        std::uint32_t entity = 0;
        DynamicsRecord r;
        DecodeEntityDynamics(bytes + o, entity, r);
        const int result = ReceiveEntityDynamics(entity, r, punchThrough);
        // Outdated records return 0 as well, so this counts the records that were handled, not the
        // poses that changed.
        if (result == 0) ++applied;
        if (result < 0 && failed) failed->push_back(entity);
    }
    return applied;
}

}  // namespace YQRendVolume
