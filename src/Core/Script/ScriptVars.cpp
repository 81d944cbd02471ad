// Script variable types: edits, binary form, reconciliation, helpers and type records.
// The Lua side is in ScriptVarsLua.cpp, the XNode form in ScriptVarsNode.cpp.

#include "Core/Script/ScriptVars.h"

#include "Core/Asset/AssetLink.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/ScriptVarsDetail.h"
#include "Core/Thread/Logging.h"
#include "Core/XFile.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>
#include <stdexcept>

namespace yq::scene {

namespace detail {

thread_local int NestingGuard::depth_ = 0;

namespace {

// State of one kind of walk on one thread. `path` holds the containers entered and not yet left,
// outermost first; `seen` holds those entered by guards asked to enter an object once; `visits`
// counts entries since the outermost guard opened; `open` counts live guards, refused ones
// included.
struct WalkState {
    std::vector<const void*> path;
    std::unordered_set<const void*> seen;
    std::size_t visits = 0;
    int open = 0;
    bool reported = false;
};

// One state per kind, so walks of different kinds can overlap. UpdateFrom, for instance, copies
// values through XFileWrite while its Update guard is open; the Write guards then have their own
// path and visit count.
thread_local std::array<WalkState, static_cast<std::size_t>(Walk::Kinds)> walks;

} // namespace

// Enters `object` unless the visits are used up, the path is too deep, the object is already on
// the path, or `once` is set and this walk has entered it before. A refusal leaves `entered_`
// unset, and the caller then handles the object as one without content.
VisitGuard::VisitGuard(Walk kind, const void* object, bool once) : kind_(kind) {
    WalkState& w = walks[static_cast<std::size_t>(kind)];
    // Counted before any refusal, because the destructor counts down for refused guards as well.
    ++w.open;
    // One level less than readers accept: a container not entered is still written
    // (empty) one level further down.
    const bool deepEnough = w.path.size() + 1 >= static_cast<std::size_t>(kMaxVarNesting);
    // Tested first, so that `exhausted_` sets this refusal apart from a mere repeat. Holds depends
    // on the difference.
    if (w.visits >= kMaxVarVisits) {
        exhausted_ = true;
        if (!w.reported) {
            w.reported = true;
            YQ_LOG_ERROR("Script variables: a structure with more than {} nested tables and lists was cut",
                         kMaxVarVisits);
        }
        return;
    }
    // The path names only the containers between the start and here, so an object shared by two
    // siblings passes this test twice; only a real cycle is stopped. The linear search stays short
    // because the depth limit bounds the path.
    if (deepEnough || std::find(w.path.begin(), w.path.end(), object) != w.path.end())
        return;
    // Comes after the depth test: an object refused for its depth is not marked as seen, so a
    // shorter route can still enter it later in the walk.
    if (once && !w.seen.insert(object).second)
        return;
    ++w.visits;
    w.path.push_back(object);
    entered_ = true;
}

VisitGuard::~VisitGuard() {
    WalkState& w = walks[static_cast<std::size_t>(kind_)];
    // Guards are scoped objects that end in reverse order, so the last path entry is the one this
    // guard pushed.
    if (entered_)
        w.path.pop_back();
    // The outermost guard ends the walk and resets its limits for the next one. `path` needs no
    // clearing, as each entered guard has taken its own entry off.
    if (--w.open == 0) {
        w.seen.clear();
        w.visits = 0;
        w.reported = false;
    }
}

// Depth-first search for `target`, the address of a container or value, through boxes, tables and
// lists. A search that runs out of visits answers true, so SetValue refuses a value it could not
// search to the end.
bool Holds(const YQAny& value, const void* target) {
    if (&value == target)
        return true;
    if (value.GetTypeId() == YQNativeType<AnyVar>::id && value.HasValue()) {
        // A box: what it holds counts (a box may hold a table sharing the target).
        const auto* box = static_cast<const AnyVar*>(value.ValueLocation());
        if (static_cast<const void*>(box) == target)
            return true;
        VisitGuard guard(Walk::Reach, box, true);
        // A box met earlier in the search adds nothing new and answers false; used-up visits
        // answer true.
        if (!guard)
            return guard.Exhausted();
        return Holds(box->value, target);
    }
    const std::shared_ptr<VarTable> t = TableOf(value);
    const std::shared_ptr<VarList> l = t ? nullptr : ListOf(value);
    const void* self = t ? static_cast<const void*>(t.get()) : static_cast<const void*>(l.get());
    if (self == nullptr)
        return false;
    // Compared before the guard is made, so the target is recognised even where the guard would
    // refuse to enter it.
    if (self == target)
        return true;
    VisitGuard guard(Walk::Reach, self, true);
    if (!guard)
        return guard.Exhausted();
    if (t) {
        // Orphans count too: they are shared references like the live values and would close a
        // cycle just as well.
        for (const VarTable::ValueMap* map : {&t->values, &t->orphanedValues})
            for (const auto& [key, v] : *map)
                if (v && Holds(*v, target))
                    return true;
        return false;
    }
    if (Holds(l->byVar, target))
        return true;
    for (const SharedValue& v : l->values)
        if (v && Holds(*v, target))
            return true;
    return false;
}

[[noreturn]] void ThrowLoadFailed() { throw std::runtime_error("XFile: File data load failed."); }

// Reads the 16-bit type tag and the 16-bit version, checking the remaining size before each.
// Versions 0 and 1 pass; 2 and above throw.
void ReadHeader(XFile& in, uint16_t tag) {
    if (in.Remaining() < 2) ThrowLoadFailed();
    if (in.Load<uint16_t>() != tag) throw std::runtime_error("XFile: LoadTypeVer: Serializable type mismatch.");
    if (in.Remaining() < 2) ThrowLoadFailed();
    if (in.Load<uint16_t>() > 1) throw std::runtime_error("XFile: LoadTypeVer: Serializable version mismatch.");
}

void WriteTextList(XFile& out, const std::vector<std::string>& list) {
    out.Save<uint32_t>(static_cast<uint32_t>(list.size()));
    for (const std::string& s : list) out.SaveString(s);
}

// Mirror of WriteTextList. With 3 bytes left after the count, a count of 4 is refused at once,
// while a count of 3 goes on to the texts themselves.
void ReadTextList(XFile& in, std::vector<std::string>& list) {
    if (in.Remaining() < 4) ThrowLoadFailed();
    const uint32_t count = in.Load<uint32_t>();
    // Every text takes at least its length byte: a count the buffer cannot hold is
    // damaged data, refused before anything is sized by it.
    if (count > in.Remaining()) ThrowLoadFailed();
    list.clear();
    list.resize(count);
    for (std::string& s : list) in.LoadString(s);
}

// The binary writers use this same test to count and to write, which keeps a stored count equal to
// the number of records after it.
bool IsTyped(const SharedValue& v) { return v && v->HasValue(); }

namespace {

// Containers linked by shared references can form chains of any length (a script can
// link a million tables); destroying the head would recurse once per link and overflow
// the stack. The outermost container being destroyed on a thread owns a release list;
// containers destroyed while it drains only hand their elements to that list.
thread_local std::vector<std::shared_ptr<void>>* tReleaseList = nullptr;

} // namespace

ReleaseLater::ReleaseLater() noexcept {
    if (tReleaseList == nullptr) {
        owner_ = true;
        tReleaseList = &list_;
    }
}

// For a table holding a table holding a third, the outermost destructor puts its entries on the
// list. Releasing one here destroys the second table, whose destructor appends its entries to the
// same list and returns; the third goes in a later turn of this loop. The stack depth therefore
// does not grow with the chain.
ReleaseLater::~ReleaseLater() {
    if (!owner_)
        return;
    while (!list_.empty()) {
        // Taken off the list before it goes, so a container it destroys appends to a
        // list whose end is still valid.
        std::shared_ptr<void> last = std::move(list_.back());
        list_.pop_back();
        last.reset();
    }
    // Reset only once the list is drained; until then, destructors run by the loop must find this
    // list instead of starting their own.
    tReleaseList = nullptr;
}

// Needs a live ReleaseLater on this thread, since the list pointer is used unchecked. Callers move
// their share in: a share they kept would raise the count to 2, and the object would not be
// listed.
void ReleaseLater::Add(std::shared_ptr<void> p) noexcept {
    // Only a last reference destroys anything; the others just drop.
    if (!p || p.use_count() != 1)
        return;
    try {
        tReleaseList->push_back(std::move(p));
    } catch (...) {
        // No room for the list: released here, recursing as far as this link goes.
    }
}

void ReleaseLater::Add(YQAny& v) noexcept {
    if (std::shared_ptr<VarTable> t = TableOf(v)) {
        // TableOf has just made a second share. The engine value must let go of its own first, or
        // the count could not be 1 and the table would be left for `v` to destroy recursively.
        v.Clear();
        Add(std::shared_ptr<void>(std::move(t)));
    } else if (std::shared_ptr<VarList> l = ListOf(v)) {
        v.Clear();
        Add(std::shared_ptr<void>(std::move(l)));
    } else if (v.GetTypeId() == YQNativeType<AnyVar>::id && v.HasValue()) {
        // A box holding a table or list: its content goes the same way.
        Add(static_cast<AnyVar*>(v.ValueLocation())->value);
    }
}

} // namespace detail

// The pointers are moved out, so the maps destroyed after this body hold only nulls. When this is
// the outermost container, the draining happens as `later` leaves scope, before the members go.
VarTable::~VarTable() {
    detail::ReleaseLater later;
    for (ValueMap* map : {&values, &orphanedValues})
        for (auto& entry : *map)
            later.Add(std::move(entry.second));
}

VarList::~VarList() {
    detail::ReleaseLater later;
    // The template is a direct member, not a pointer, so it takes the overload that empties an
    // engine value of its table or list.
    later.Add(byVar);
    for (SharedValue& v : values)
        later.Add(std::move(v));
}

using detail::IsTyped;
using detail::NestingGuard;
using detail::VisitGuard;
using detail::Walk;

// ---- helpers ----------------------------------------------------------------------------

namespace {

template <class T>
std::shared_ptr<T> SharedOf(const YQAny& v) {
    // The type is checked for null first because the storage kind is read through it. The id match
    // is what makes the cast from the untyped pointer below valid.
    if (!v.GetType() || v.GetTypeId() != YQNativeType<T>::id || v.GetType()->storage != YQTypeStorageShared ||
        !v.GetHeapPtr())
        return nullptr;
    // Returns a further share, so the use count is one higher while the caller holds the result.
    return std::static_pointer_cast<T>(*static_cast<const std::shared_ptr<void>*>(v.GetHeapPtr()));
}

template <class T>
YQAny MakeShared(std::shared_ptr<T> object) {
    YQAny v;
    v.SetShared(std::move(object));
    return v;
}

} // namespace

std::shared_ptr<VarTable> TableOf(const YQAny& v) { return SharedOf<VarTable>(v); }
std::shared_ptr<VarList> ListOf(const YQAny& v) { return SharedOf<VarList>(v); }
std::shared_ptr<VarEnum> EnumOf(const YQAny& v) { return SharedOf<VarEnum>(v); }

YQAny MakeTableValue(std::shared_ptr<VarTable> table) { return MakeShared(std::move(table)); }
YQAny MakeListValue(std::shared_ptr<VarList> list) { return MakeShared(std::move(list)); }
YQAny MakeEnumValue(std::shared_ptr<VarEnum> en) { return MakeShared(std::move(en)); }

// Writes and reads back through one buffer, so nested tables and lists come back as new objects.
// One table held under two keys becomes two separate tables in the copy, and a cycle is cut where
// it recurs.
SharedValue CopyScriptValue(const YQAny& v) {
    XFile buffer;
    v.XFileWrite(buffer);
    auto copy = std::make_shared<YQAny>();
    copy->XFileRead(buffer);
    return copy;
}

bool IsSameVarType(const YQAny& a, const YQAny& b) {
    if (a.GetTypeId() != b.GetTypeId()) return false;
    // Asset types are compared only when both links hold a value; otherwise equal type ids are
    // enough.
    if (a.GetTypeId() == YQNativeType<AssetLink>::id && a.HasValue() && b.HasValue())
        return static_cast<const AssetLink*>(a.ValueLocation())->assetType ==
               static_cast<const AssetLink*>(b.ValueLocation())->assetType;
    return true;
}

// Uses explicit ASCII ranges, so the result does not depend on the locale. "_a-1.b" passes; "1a"
// fails on its first character, "a b" on the space, and a key with any non-ASCII byte fails too.
bool IsElementNameKey(std::string_view key) {
    if (key.empty() || key == "EditOrder") return false;
    const char c0 = key.front();
    const bool letter0 = (c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z');
    if (!letter0 && c0 != '_') return false;
    for (char c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// ---- VarEnum ----------------------------------------------------------------------------

bool VarEnum::HasOption(std::string_view text) const {
    return std::find(values.begin(), values.end(), text) != values.end();
}

void VarEnum::SetValue(std::string_view text) {
    if (HasOption(text)) value = std::string(text);
}

void VarEnum::XFileWrite(XFile& out) const {
    out.SaveTypeVer(YQNativeType<VarEnum>::id, 1);
    out.SaveString(value);
    detail::WriteTextList(out, values);
}

void VarEnum::XFileRead(XFile& in) {
    detail::ReadHeader(in, YQNativeType<VarEnum>::id);
    // Same order as in XFileWrite, selection before options. The selection is taken as stored;
    // UpdateFrom is the step that checks it against the options.
    in.LoadString(value);
    detail::ReadTextList(in, values);
}

// A null declaration still checks the selection against the enum's own options. With options A and
// B, a selection of C becomes A; with no options it becomes empty.
void VarEnum::UpdateFrom(const std::shared_ptr<VarEnum>& declared) {
    if (declared && declared.get() != this) values = declared->values;
    if (!HasOption(value)) value = values.empty() ? std::string() : values.front();
}

// ---- VarList ----------------------------------------------------------------------------

void VarList::AddDefault() {
    SharedValue copy = CopyScriptValue(byVar);
    if (auto t = TableOf(*copy)) {
        // The binary copy carries the edit order but no tooltips; reconciling with the template
        // puts them back at every nested level.
        t->UpdateFrom(TableOf(byVar));
    } else if (auto l = ListOf(*copy)) {
        l->UpdateFrom(ListOf(byVar));
    }
    values.push_back(std::move(copy));
}

void VarList::Remove(uint64_t index) {
    // Zero is refused before the subtraction, which would wrap for an unsigned index. With 3
    // elements, index 3 erases the last one and index 4 does nothing.
    if (index == 0 || index > values.size()) return;
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(index - 1));
}

void VarList::CollectAssetRefs(AssetLinkSet& links) const {
    VisitGuard guard(Walk::Assets, this, true);
    if (!guard) return;
    for (const SharedValue& v : values)
        if (v) v->CollectAssetLinks(links);
}

void VarList::XFileWrite(XFile& out) const {
    // Not a once-only guard: the format has no back references, so a list with two holders is
    // written in full under each. Only a recurrence on the current path is cut.
    VisitGuard guard(Walk::Write, this);
    // Written before the guard is tested, because a refused list must still give the reader a
    // complete record.
    out.SaveTypeVer(YQNativeType<VarList>::id, 1);
    if (!guard) {
        // A list that holds itself is written as an empty list where it recurs (also
        // at the depth readers stop at, and once the walk used up its visits).
        out.Save<uint16_t>(0);
        // The 16-bit zero before this stands in the place of the template's record, and this zero
        // is the element count.
        out.Save<uint32_t>(0);
        return;
    }
    byVar.XFileWrite(out);
    // Null and empty elements are left out. Of 5 elements with 2 empty, the count is 3 and the
    // later ones move up when read back.
    const auto count = static_cast<uint32_t>(std::count_if(values.begin(), values.end(), IsTyped));
    out.Save<uint32_t>(count);
    for (const SharedValue& v : values)
        if (IsTyped(v)) v->XFileWrite(out);
}

void VarList::XFileRead(XFile& in) {
    // Nested records make the readers recurse, so damaged data could otherwise drive the stack
    // arbitrarily deep.
    NestingGuard guard;
    if (!guard) detail::ThrowLoadFailed();
    detail::ReadHeader(in, YQNativeType<VarList>::id);
    byVar.XFileRead(in);
    if (in.Remaining() < 4) detail::ThrowLoadFailed();
    const uint32_t count = in.Load<uint32_t>();
    // No space is reserved from `count`, which comes from the data; the vector grows only as
    // elements are really read.
    values.clear();
    for (uint32_t i = 0; i < count; ++i) {
        auto v = std::make_shared<YQAny>();
        v->XFileRead(in); // every element takes at least two bytes, so a false count ends here
        values.push_back(std::move(v));
    }
}

void VarList::UpdateFrom(const std::shared_ptr<VarList>& declared) {
    if (!declared) return;
    // Keyed by the declaration: where it recurs (it holds itself) the walk stops, as
    // the values on this side may be fresh copies that never repeat.
    VisitGuard guard(Walk::Update, declared.get());
    if (!guard) return;
    const YQAny& templ = declared->byVar;
    // Finished before `byVar` is assigned, because `declared` may be this very list and `templ`
    // then refers to `byVar` itself.
    SharedValue newByVar = CopyScriptValue(templ);
    if (auto t = TableOf(*newByVar)) t->UpdateFrom(TableOf(templ));
    else if (auto l = ListOf(*newByVar)) l->UpdateFrom(ListOf(templ));
    byVar = *newByVar; // shares the fresh copy's object

    // By index with a held share: an element may hold this very list, whose
    // reconciliation can change the vector being walked.
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A mismatch is replaced in place, so positions hold: with a text template, the elements
        // "a", 5, "b" become "a", the default, "b".
        if (!values[i] || !IsSameVarType(*values[i], templ)) values[i] = CopyScriptValue(templ);
        const SharedValue element = values[i];
        // The types match by now, so the template's kind also tells the element's. Matching enums
        // still need this step, as their option lists may differ.
        if (auto dt = TableOf(templ)) {
            if (auto et = TableOf(*element)) et->UpdateFrom(dt);
        } else if (auto dl = ListOf(templ)) {
            if (auto el = ListOf(*element)) el->UpdateFrom(dl);
        } else if (auto de = EnumOf(templ)) {
            if (auto ee = EnumOf(*element)) ee->UpdateFrom(de);
        }
    }
}

// ---- VarTable ---------------------------------------------------------------------------

bool VarTable::SetValue(std::string_view key, SharedValue value) {
    if (key.empty() || !value) return false;
    // A value holding this table would make it hold itself through shared references
    // that are never freed.
    if (detail::Holds(*value, this)) return false;
    auto it = values.find(key);
    // A replaced value keeps its place in the edit order. A new key goes to the end, even if the
    // order already names it.
    if (it == values.end()) {
        editOrder.emplace_back(key);
        values.emplace(std::string(key), std::move(value));
    } else {
        it->second = std::move(value);
    }
    // A live value supersedes the orphan of the same name, which would otherwise linger beside it.
    if (auto o = orphanedValues.find(key); o != orphanedValues.end()) orphanedValues.erase(o);
    return true;
}

// `key` must not be a view of this table's own strings, since the earlier erasures would free the
// text the last step still reads.
void VarTable::Remove(std::string_view key) {
    if (auto it = values.find(key); it != values.end()) values.erase(it);
    if (auto it = orphanedValues.find(key); it != orphanedValues.end()) orphanedValues.erase(it);
    if (auto it = tooltips.find(key); it != tooltips.end()) tooltips.erase(it);
    std::erase(editOrder, key);
}

bool VarTable::Rename(std::string_view key, std::string_view newKey) {
    if (newKey.empty()) return false;
    auto it = values.find(key);
    if (it == values.end()) return false;
    if (newKey == key) return true;
    // Must follow the test for equal names, or an unchanged key would count as taken by itself.
    if (values.find(newKey) != values.end()) return false;
    // Map keys cannot be changed in place, so the entry is reinserted. The shared pointer itself
    // moves, so other holders of the value keep seeing the same object.
    SharedValue moved = std::move(it->second);
    values.erase(it);
    values.emplace(std::string(newKey), std::move(moved));
    // Renames in place and without stopping at the first hit, so the position is kept and repeated
    // entries change together.
    for (std::string& k : editOrder)
        if (k == key) k = std::string(newKey);
    if (auto o = orphanedValues.find(newKey); o != orphanedValues.end()) orphanedValues.erase(o);
    return true;
}

void VarTable::Clear() {
    values.clear();
    orphanedValues.clear();
    editOrder.clear();
    tooltips.clear();
}

const YQAny* VarTable::Find(std::string_view key) const {
    auto it = values.find(key);
    // A key with a null value reads as absent.
    return it != values.end() && it->second ? it->second.get() : nullptr;
}

bool VarTable::InEditOrder(std::string_view key) const {
    return std::find(editOrder.begin(), editOrder.end(), key) != editOrder.end();
}

// With an edit order of b and values a, b and c, the order becomes b, a, c.
void VarTable::ListMissingKeys() {
    std::vector<const std::string*> missing;
    {
        // The set holds views into the `editOrder` strings, so it must be gone before the reserve
        // below, which may move them. The pointers in `missing` are to map keys, which stay put.
        const std::unordered_set<std::string_view> listed(editOrder.begin(), editOrder.end());
        for (const auto& entry : values)
            if (!listed.contains(entry.first)) missing.push_back(&entry.first);
    }
    editOrder.reserve(editOrder.size() + missing.size());
    for (const std::string* key : missing) editOrder.push_back(*key);
}

uint64_t VarTable::MemorySize() const {
    // A table shared under several keys (or holding itself) counts once.
    VisitGuard guard(Walk::Memory, this, true);
    // Two values whose types report no size, an edit-order capacity of 2 and no tooltips give 72 +
    // 2 * 16 + 2 * 32 = 168.
    uint64_t size = 72;
    if (!guard) return 0;
    auto add = [&size](const ValueMap& map) {
        for (const auto& [key, v] : map) {
            if (!v) continue;
            size += 16;
            if (const YQTypeInfo* t = v->GetType(); t && t->getMemoryUsage && v->HasValue())
                size += static_cast<uint64_t>(t->getMemoryUsage(v->ValueLocation()));
        }
    };
    add(values);
    add(orphanedValues);
    size += 32 * static_cast<uint64_t>(editOrder.capacity());
    for (const auto& [key, text] : tooltips) size += key.capacity() + text.capacity();
    return size;
}

void VarTable::CollectAssetRefs(AssetLinkSet& links) const {
    VisitGuard guard(Walk::Assets, this, true);
    if (!guard) return;
    // Only live values are asked, so links held just by orphans are not reported.
    for (const auto& [key, v] : values)
        if (v) v->CollectAssetLinks(links);
}

// Writes the values, the orphans and the edit order, each led by its own count. Tooltips are not
// part of the record.
void VarTable::XFileWrite(XFile& out) const {
    VisitGuard guard(Walk::Write, this);
    out.SaveTypeVer(YQNativeType<VarTable>::id, 1);
    // The three zeros are the counts of values, orphans and edit-order entries, so the record
    // still reads back as a complete, empty table.
    if (!guard) {
        // See VarList::XFileWrite: a table that holds itself is empty where it recurs.
        out.Save<uint32_t>(0);
        out.Save<uint32_t>(0);
        out.Save<uint32_t>(0);
        return;
    }
    auto writeMap = [&out](const ValueMap& map) {
        uint32_t count = 0;
        for (const auto& [key, v] : map)
            if (IsTyped(v)) ++count;
        out.Save<uint32_t>(count);
        for (const auto& [key, v] : map) {
            if (!IsTyped(v)) continue;
            out.SaveString(key);
            v->XFileWrite(out);
        }
    };
    writeMap(values);
    writeMap(orphanedValues);
    detail::WriteTextList(out, editOrder);
}

void VarTable::XFileRead(XFile& in) {
    NestingGuard guard;
    if (!guard) detail::ThrowLoadFailed();
    detail::ReadHeader(in, YQNativeType<VarTable>::id);
    auto readMap = [&in](ValueMap& map) {
        map.clear();
        if (in.Remaining() < 4) detail::ThrowLoadFailed();
        const uint32_t count = in.Load<uint32_t>();
        for (uint32_t i = 0; i < count; ++i) {
            std::string key = in.LoadString();
            auto v = std::make_shared<YQAny>();
            v->XFileRead(in);
            // If a key occurs twice in the data, the later value wins.
            map.insert_or_assign(std::move(key), std::move(v));
        }
    };
    readMap(values);
    readMap(orphanedValues);
    // Tooltips are not read, so the table keeps the ones it had before.
    detail::ReadTextList(in, editOrder);
}

// Example: the declaration has a text `a` and a number `b`; this table has a = "x" and c = 1, with
// b = 2 as an orphan. Afterwards the values are a = "x" and b = 2, and `c` is the orphan.
void VarTable::UpdateFrom(const std::shared_ptr<VarTable>& declared) {
    if (!declared) return;
    // Keyed by the declaration: where it recurs (it holds itself) the walk stops, as
    // the values on this side may be fresh copies that never repeat.
    VisitGuard guard(Walk::Update, declared.get());
    if (!guard) return;
    // A table can be its own declaration. Step 1 then finds each typed key with its own type and
    // changes nothing, and steps 2 and 3 are skipped.
    const bool same = declared.get() == this;

    // 1. Declared entries.
    for (const auto& [key, dv] : declared->values) {
        // A declared key without a typed value offers no default, yet step 2 still treats it as
        // declared and leaves a value under it alone.
        if (!IsTyped(dv)) continue;
        auto it = values.find(key);
        if (it == values.end()) {
            auto o = orphanedValues.find(key);
            // An orphan of another type is not brought back; it stays an orphan beside the fresh
            // default.
            if (o != orphanedValues.end() && o->second && IsSameVarType(*o->second, *dv)) {
                values.emplace(key, std::move(o->second));
                orphanedValues.erase(o);
            } else {
                values.emplace(key, CopyScriptValue(*dv));
            }
        } else if (!it->second || !IsSameVarType(*it->second, *dv)) {
            // A value whose declared type changed is reset to the default. Unlike an undeclared
            // value, it is not kept as an orphan.
            it->second = CopyScriptValue(*dv);
        }
    }
    // 2. Undeclared entries become orphans.
    if (!same) {
        for (auto it = values.begin(); it != values.end();) {
            if (declared->values.find(it->first) == declared->values.end()) {
                // Replaces any older orphan of the same name with the value that was live last.
                orphanedValues.insert_or_assign(it->first, std::move(it->second));
                it = values.erase(it);
            } else {
                ++it;
            }
        }
        // 3. Structure from the declaration.
        editOrder = declared->editOrder;
        tooltips = declared->tooltips;
    }
    // 4. Nested reconciliation, over a snapshot: a nested value may be this very table
    // (one that holds itself), whose reconciliation changes the map being walked.
    std::vector<std::pair<std::string, SharedValue>> nestedValues(values.begin(), values.end());
    for (auto& [key, sv] : nestedValues) {
        if (!sv) continue;
        auto d = declared->values.find(key);
        if (d == declared->values.end() || !d->second) continue;
        const YQAny& dv = *d->second;
        if (auto st = TableOf(*sv)) {
            if (auto dt = TableOf(dv)) st->UpdateFrom(dt);
        } else if (auto sl = ListOf(*sv)) {
            if (auto dl = ListOf(dv)) sl->UpdateFrom(dl);
        } else if (auto se = EnumOf(*sv)) {
            if (auto de = EnumOf(dv)) se->UpdateFrom(de);
        }
    }
}

std::shared_ptr<VarTable> VarTable::Clone(const VarTable& src) {
    XFile buffer;
    src.XFileWrite(buffer);
    auto clone = std::make_shared<VarTable>();
    clone->XFileRead(buffer);
    // The binary form lost the tooltips, and this brings them back at each level. UpdateFrom wants
    // a shared pointer, so it gets a shallow copy of `src`; that copy shares its values with
    // `src`, but they are only read here.
    clone->UpdateFrom(std::make_shared<VarTable>(src));
    return clone;
}

// Keys come from `base` alone: with base a = 1, b = 2 and overrides b = 5, c = 9, the result is a
// = 1, b = 5. Where the guard refuses, the result is a plain clone of `base`.
std::shared_ptr<VarTable> VarTable::Merge(const std::shared_ptr<VarTable>& base,
                                          const std::shared_ptr<VarTable>& overrides) {
    if (!base) return std::make_shared<VarTable>();
    VisitGuard guard(Walk::Merge, base.get());
    std::shared_ptr<VarTable> result = Clone(*base);
    if (!overrides || !guard) return result;
    for (auto& [key, value] : result->values) {
        if (!value) continue;
        const SharedValue* ov = nullptr;
        // A live override wins; an orphaned one is used only when the key has no live entry.
        if (auto it = overrides->values.find(key); it != overrides->values.end()) ov = &it->second;
        else if (auto o = overrides->orphanedValues.find(key); o != overrides->orphanedValues.end()) ov = &o->second;
        if (!ov || !*ov || !IsSameVarType(**ov, *value)) continue;
        auto vt = TableOf(*value);
        auto ot = TableOf(**ov);
        // Two tables are merged key by key, so entries the override lacks keep their base values.
        // Any other type, lists included, is replaced whole by a copy.
        if (vt && ot) value = std::make_shared<YQAny>(MakeTableValue(Merge(vt, ot)));
        else value = CopyScriptValue(**ov);
    }
    // Copied overrides bring their own structure with them; this gives enums the options, lists
    // the template and nested tables the tooltips of `base`.
    result->UpdateFrom(base);
    return result;
}

// An orphan counts as present, but only where no live entry has the key. For the path a, b, `a`
// must hold a table and `b` any non-null value. An empty path gives false.
bool VarTable::HasPath(const std::vector<std::string>& path) const {
    const VarTable* table = this;
    for (size_t level = 0; level < path.size(); ++level) {
        const std::string& key = path[level];
        const SharedValue* entry = nullptr;
        if (auto it = table->values.find(key); it != table->values.end()) entry = &it->second;
        else if (auto o = table->orphanedValues.find(key); o != table->orphanedValues.end()) entry = &o->second;
        if (!entry || !*entry) return false;
        if (level + 1 == path.size()) return true;
        auto nested = TableOf(**entry);
        if (!nested) return false;
        table = nested.get(); // kept alive by the entry
    }
    return false;
}

// Copying the path a, b into an empty table lists `a`, creates a table under it, then lists `b` in
// that table and stores an independent copy there.
void VarTable::CopyPath(const std::vector<std::string>& path, const VarTable& src) {
    VarTable* dst = this;
    const VarTable* from = &src;
    std::vector<std::shared_ptr<VarTable>> keepAlive; // tables held while we walk down
    for (size_t level = 0; level < path.size(); ++level) {
        const std::string& key = path[level];
        auto f = from->values.find(key);
        // Only live source values are followed, not orphans. Stopping here leaves in place
        // whatever the levels above have already created.
        if (f == from->values.end()) return;
        if (!dst->InEditOrder(key)) dst->editOrder.push_back(key);
        if (level + 1 == path.size()) {
            dst->values.insert_or_assign(key, f->second ? CopyScriptValue(*f->second) : std::make_shared<YQAny>());
            if (auto o = dst->orphanedValues.find(key); o != dst->orphanedValues.end()) dst->orphanedValues.erase(o);
            return;
        }
        std::shared_ptr<VarTable> fromTable = f->second ? TableOf(*f->second) : nullptr;
        if (!fromTable) return;
        std::shared_ptr<VarTable> dstTable;
        auto d = dst->values.find(key);
        if (d != dst->values.end() && d->second) dstTable = TableOf(*d->second);
        // Reached when the key is absent or holds something other than a table. An orphaned table
        // is preferred, so its other entries return with it; either way a live non-table value is
        // replaced.
        if (!dstTable) {
            auto o = dst->orphanedValues.find(key);
            if (o != dst->orphanedValues.end() && o->second && TableOf(*o->second)) {
                // Taken before the move on the next line, which empties the orphan's pointer.
                dstTable = TableOf(*o->second);
                dst->values.insert_or_assign(key, std::move(o->second));
                dst->orphanedValues.erase(o);
            } else {
                dstTable = std::make_shared<VarTable>();
                dst->values.insert_or_assign(key, std::make_shared<YQAny>(MakeTableValue(dstTable)));
            }
        }
        // `dst` and `from` are raw pointers. If the two trees share tables, a later assignment
        // could drop the last other reference to one of them.
        keepAlive.push_back(dstTable);
        keepAlive.push_back(fromTable);
        dst = dstTable.get();
        from = fromTable.get();
    }
}

// Works on live values and orphans alike. Removing the path a, b erases `b` inside `a`, then `a`
// itself if that left it empty. Unlike Remove, it leaves edit order and tooltips alone.
void VarTable::RemovePath(const std::vector<std::string>& path) {
    if (path.empty()) return;
    const std::string& key = path.front();
    if (path.size() == 1) {
        if (auto it = values.find(key); it != values.end()) values.erase(it);
        if (auto it = orphanedValues.find(key); it != orphanedValues.end()) orphanedValues.erase(it);
        return;
    }
    // Only a descent counts as nesting. Past the limit the call returns without removing anything.
    NestingGuard guard;
    if (!guard) return;
    const std::vector<std::string> rest(path.begin() + 1, path.end());
    for (ValueMap* map : {&values, &orphanedValues}) {
        auto it = map->find(key);
        if (it == map->end() || !it->second) continue;
        // Held here: the nested table may be this very table (one that holds itself),
        // whose removal below can drop the entry we came through.
        const SharedValue entry = it->second;
        auto nested = TableOf(*entry);
        if (!nested) continue;
        nested->RemovePath(rest);
        // Orphans also keep a nested table in place, as they hold data that can still come back.
        if (!nested->values.empty() || !nested->orphanedValues.empty()) continue;
        // Look the entry up again: the removal may have changed this map.
        auto again = map->find(key);
        // The pointers are compared so that only the entry this loop came through is erased, not
        // another value now stored under the key.
        if (again != map->end() && again->second == entry) map->erase(again);
    }
}

} // namespace yq::scene
