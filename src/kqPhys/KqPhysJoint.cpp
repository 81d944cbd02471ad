/*
 * Creates, describes, searches and frees joints and the groups that chain them. CreateJoint takes
 * a zeroed joint and SetKind attaches the record of its kind; AddJoint does both and links the
 * result into a group. A joint's kind is the only clue to what its untyped data points to, so the
 * two change together, and Describe and Cleanup cast by it. The searches hand out borrowed
 * pointers, which Clear makes invalid.
 */
#include "kqPhys/KqPhysJoint.h"

#include "kqPhys/KqCDVolume.h"
#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <cstring>

namespace {

// Zeroing stands in for construction, so T must be plain data. The callers rely on it: a zeroed
// joint is a DUMMY with null data, and a zeroed group has an empty chain.
template <class T>
T* TakeZeroed(const char* name) {
    T* e = CDPoolTakeAllowed() ? TCont::AllocNamed<T>(name) : nullptr;
    if (e) std::memset(static_cast<void*>(e), 0, sizeof *e);
    return e;
}

std::string Num(float v) { return fmt::format("{:.2f}", v); }

// Each bracket holds one column, and every number is followed by a comma, so a column reads
// "(1.00,0.00,0.00,0.00,)".
std::string MatrixText(const float* m, bool multiLine) {
    std::string s;
    for (int c = 0; c < 4; ++c) {
        s += "(";
        for (int r = 0; r < 4; ++r) {
            float v = m[c * 4 + r];
            // Only the translation is scaled, so 4096 prints as 0.50; the column's last element
            // stays as it is.
            if (c == 3 && r < 3) v /= 8192.0f;
            s += Num(v);
            s += ",";
        }
        s += multiLine ? ")\n" : (c < 3 ? ")," : ")");
    }
    return s;
}

std::string PivotText(const float p[3]) {
    return Num(p[0] / 8192.0f) + ", " + Num(p[1] / 8192.0f) + ", " + Num(p[2] / 8192.0f);
}

} // namespace

std::string JointAxisRec::DescribeLimits(bool multiLine) const {
    return "Limits=" + Num(limits[0]) + "," + Num(limits[1]) + "," + Num(limits[2]) + (multiLine ? "\nVal=" : " Val=") +
           Num(value);
}

std::string JointAxisRec::Describe(bool multiLine) const {
    return DescribeLimits(multiLine) + (multiLine ? "\nAxis=" : " Axis=") + std::to_string(axis);
}

std::string _KqPhysJointFixed::Describe(bool multiLine) const { return MatrixText(frame, multiLine); }

std::string _KqPhysJointPivoted::Describe(bool multiLine) const {
    // multiLine only breaks the line between the parts; the matrix and the axis record are asked
    // for their one-line form either way.
    const char* nl = multiLine ? "\n" : "";
    return "Pos: " + MatrixText(frame, false) + nl + "T-Pivot: " + PivotText(pivot) + nl + "Rot: " +
           rotation.Describe(false);
}

std::string _KqPhysJointWheel::Describe(bool multiLine) const {
    const char* nl = multiLine ? "\n" : "";
    return "Pos: " + MatrixText(frame, false) + nl + "Damper: " + damper.DescribeLimits(false) +
           " Axis=" + std::to_string(damper.axis) + nl + "Steer: " + steer.Describe(false) + nl + "T-Pivot: " +
           PivotText(pivot) + nl + "Rot: " + rotation.Describe(false);
}

const char* _KqPhysJoint::KindName(std::uint8_t kind) {
    static const char* const names[] = {"DUMMY", "FIXED", "SLIDER", "HINGE", "WHEEL", "PIVOTED"};
    // The table is indexed by the enum's values. A new kind needs a name here, a new upper bound,
    // and cases in Describe, Cleanup and SetKind.
    return kind <= kKqJointPivoted ? names[kind] : "*invalid*";
}

std::string _KqPhysJoint::Describe(bool multiLine) const {
    switch (kind) {
    case kKqJointDummy: return "";
    case kKqJointFixed: return data ? static_cast<const _KqPhysJointFixed*>(data)->Describe(multiLine) : "";
    case kKqJointSlider:
        return data ? static_cast<const _KqPhysJointSlider*>(data)->axis.Describe(multiLine) : "";
    case kKqJointHinge: return data ? static_cast<const _KqPhysJointHinge*>(data)->axis.Describe(multiLine) : "";
    case kKqJointWheel: return data ? static_cast<const _KqPhysJointWheel*>(data)->Describe(multiLine) : "";
    case kKqJointPivoted: return data ? static_cast<const _KqPhysJointPivoted*>(data)->Describe(multiLine) : "";
    default: return "invalid";
    }
}

// Each record is freed as the type it was taken as, so this must run while kind still matches
// data.
void _KqPhysJoint::Cleanup() {
    switch (kind) {
    case kKqJointDummy: break;
    case kKqJointFixed: TCont::Free(static_cast<_KqPhysJointFixed*>(data)); break;
    case kKqJointSlider: TCont::Free(static_cast<_KqPhysJointSlider*>(data)); break;
    case kKqJointHinge: TCont::Free(static_cast<_KqPhysJointHinge*>(data)); break;
    case kKqJointWheel: TCont::Free(static_cast<_KqPhysJointWheel*>(data)); break;
    case kKqJointPivoted: TCont::Free(static_cast<_KqPhysJointPivoted*>(data)); break;
    default: LegacyLog().PutText("WARN: Cannot cleanup a joint of an unknown type!\n"); break;
    }
    // Resetting both makes a second Cleanup harmless.
    data = nullptr;
    kind = kKqJointDummy;
}

std::int32_t _KqPhysJoint::SetKind(std::uint8_t newKind) {
    // The old record goes first, so it is lost even when the new kind is refused. Setting the kind
    // a joint already has gives it a fresh zeroed record.
    Cleanup();
    void* d = nullptr;
    switch (newKind) {
    case kKqJointDummy: return 0;
    case kKqJointFixed: d = TakeZeroed<_KqPhysJointFixed>("KqPhysJointFixed"); break;
    case kKqJointSlider: d = TakeZeroed<_KqPhysJointSlider>("KqPhysJointSlider"); break;
    case kKqJointHinge: d = TakeZeroed<_KqPhysJointHinge>("KqPhysJointHinge"); break;
    case kKqJointWheel: d = TakeZeroed<_KqPhysJointWheel>("KqPhysJointWheel"); break;
    case kKqJointPivoted: d = TakeZeroed<_KqPhysJointPivoted>("KqPhysJointPivoted"); break;
    default: return -1;
    }
    if (!d) return -1;
    // Set only once a record is in hand, so a failed take leaves the DUMMY state from Cleanup.
    data = d;
    kind = newKind;
    return 0;
}

_KqPhysJoint* CreateJoint(std::uint8_t kind) {
    _KqPhysJoint* j = TakeZeroed<_KqPhysJoint>("KqPhysJoint");
    if (!j) return nullptr;
    if (j->SetKind(kind) != 0) {
        // A failed SetKind leaves no record attached, so freeing the joint alone is enough.
        TCont::Free(j);
        return nullptr;
    }
    return j;
}

_KqPhysJointGroup* CreateJointGroup() { return TakeZeroed<_KqPhysJointGroup>("KqPhysJointGroup"); }

_KqPhysJoint* _KqPhysJointGroup::AddJoint(std::uint8_t kind) {
    _KqPhysJoint* j = CreateJoint(kind);
    if (!j) return nullptr;
    KqPhysJointChain* n =
        CDPoolTakeAllowed() ? TCont::AllocNamed<KqPhysJointChain>("TSimpleChain_KqPhysJoint") : nullptr;
    // Without a node the joint is outside the chain: Clear and the searches will not reach it, and
    // the caller holds the only pointer.
    if (!n) return j;
    n->value = j;
    n->next = nullptr;
    // Walking the links themselves, starting at head, makes an empty group no special case. The
    // chain keeps the order in which joints were added.
    KqPhysJointChain** at = &head;
    while (*at) at = &(*at)->next;
    *at = n;
    return j;
}

void _KqPhysJointGroup::Clear(bool freeGroup) {
    for (KqPhysJointChain* n = head; n;) {
        // Read before the node is freed below. The joint's record goes back first, then the joint,
        // then its node.
        KqPhysJointChain* next = n->next;
        if (_KqPhysJoint* j = n->value) {
            j->Cleanup();
            j->first = j->second = 0;
            TCont::Free(j);
        }
        TCont::Free(n);
        n = next;
    }
    head = nullptr;
    // Must stay last, as the group may not be touched afterwards. ReleasePooledMembers passes
    // false because the table returns the group itself.
    if (freeGroup) TCont::Free(this);
}

// Stops silently when the array is full, so a result equal to capacity may mean that more joints
// exist.
std::int32_t _KqPhysJointGroup::LoadJoints(_KqPhysJoint** out, std::int32_t capacity) const {
    std::int32_t n = 0;
    for (const KqPhysJointChain* c = head; c && n < capacity; c = c->next) out[n++] = c->value;
    return n;
}

std::int32_t _KqPhysJointGroup::FindJointsOfObject(_KqPhysJoint** out, std::int32_t capacity,
                                                   std::int32_t object) const {
    // Either end may match, and a joint with the object at both ends is listed once. Object 0 also
    // finds joints whose objects were not set yet, as they start at 0.
    std::int32_t n = 0;
    for (const KqPhysJointChain* c = head; c && n < capacity; c = c->next)
        if (c->value && (c->value->first == object || c->value->second == object)) out[n++] = c->value;
    return n;
}

std::int32_t CollectJointsOfKind(const _KqPhysJointGroup& group, _KqPhysJoint** out, std::int32_t capacity,
                                 std::uint8_t kind) {
    std::int32_t n = 0;
    for (const KqPhysJointChain* c = group.head; c && n < capacity; c = c->next)
        if (c->value && c->value->kind == kind) out[n++] = c->value;
    return n;
}
