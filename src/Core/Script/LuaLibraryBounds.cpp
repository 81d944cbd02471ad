#include "Core/Script/LuaLibraryBounds.h"

#include "Core/Script/LuaLimits.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace yq::lua {
namespace {

// Steps gathered before they are charged (a charge looks at the budget and the stop
// signal; gathering keeps the look off the inner loops).
constexpr std::uint64_t kChargeBatch = 256;
// Work of one call after which its charge looks at the processor time as well (a system
// call, dear for short calls): a long call's time is charged as it goes and when it
// returns, however far its steps are from their measured cost.
constexpr std::uint64_t kTimedLookUnits = kBudgetCheckInterval;

// Gathers steps of one call and charges them in batches and at the end.
class WorkMeter {
public:
    explicit WorkMeter(lua_State* L) : L_(L) {}
    void Step(std::uint64_t n = 1) {
        pending_ += n;
        if (pending_ >= kChargeBatch)
            Flush();
    }
    void Flush() {
        const std::uint64_t n = pending_;
        pending_ = 0;
        if (n == 0)
            return;
        ChargeWork(L_, n);
        untimed_ += n;
        if (untimed_ >= kTimedLookUnits) {
            untimed_ = 0;
            LookAfterLibraryCall(L_);
        }
    }
    void SetState(lua_State* L) { L_ = L; }

private:
    lua_State* L_;
    std::uint64_t pending_ = 0;
    std::uint64_t untimed_ = 0;
};

// Charges a call's `units` of work before it works; a large one looks at the time when
// it returns (LookAfter).
// How a long call's own stretch is charged at its end: by its processor time where that
// is more than its charge, or (Paid) by its charge alone, for a call whose charge is its
// work's measured cost (see LookAfterPaidLibraryCall).
enum class CallCharge { ByTime, Paid };

class LongCall {
public:
    // `result`: the bytes of the string the call makes, paid for with its units; `coming`:
    // what the memory it takes will be charged (see ChargeWorkAhead).
    LongCall(lua_State* L, std::uint64_t units, std::size_t result = 0, std::uint64_t coming = 0,
             CallCharge charge = CallCharge::ByTime)
        : L_(L), timed_(units >= kTimedLookUnits), paid_(charge == CallCharge::Paid) {
        if (timed_ && paid_)
            LookBeforePaidLibraryCall(L);
        ChargeWorkAhead(L, units, coming);
        if (result != 0)
            PrepayString(L, result);
    }
    void LookAfter() {
        if (timed_ && paid_)
            LookAfterPaidLibraryCall(L_);
        else if (timed_)
            LookAfterLibraryCall(L_);
    }

private:
    lua_State* L_;
    bool timed_;
    bool paid_;
};

// Bytes a call writes into fresh memory per step of work: the copy, and the pages of its
// buffer and of the resulting string, which the kernel supplies and zeroes (32 MB written
// so take some 70 ms on this machine, about 2 ns a byte).
constexpr std::uint64_t kWrittenBytesPerStep = 4;

// A piece a call copies that is long enough to be charged by its bytes before the copy.
constexpr std::size_t kLongPieceBytes = std::size_t(64) * 1024;

// Charges a long piece's bytes before it is copied into a buffer (and later the result).
void ChargeLongCopy(lua_State* L, std::size_t bytes) {
    if (bytes >= kLongPieceBytes)
        ChargeWorkAhead(L, bytes / kWrittenBytesPerStep);
}

// The largest string the library builds (as Lua's own string functions).
constexpr std::size_t kMaxStringSize = static_cast<std::size_t>(INT_MAX);

// ---- pattern matching -------------------------------------------------------------------
//
// Lua's patterns as the reference manual defines them (classes, sets, the four
// quantifiers, anchors, captures and position captures, back references, %b and %f),
// with every step charged to the budget. The matcher recurses for captures and
// quantifiers; its depth is bounded as Lua's own ("pattern too complex").

constexpr int kMaxCaptures = 32; // as many as Lua's own matcher takes
constexpr int kMaxMatchDepth = 200;
constexpr std::ptrdiff_t kCapUnfinished = -1;
constexpr std::ptrdiff_t kCapPosition = -2;
constexpr char kEsc = '%';
constexpr const char* kSpecials = "^$*+?.([%-";

struct MatchState {
    const char* srcInit = nullptr;
    const char* srcEnd = nullptr;
    const char* patEnd = nullptr;
    lua_State* L = nullptr;
    WorkMeter* meter = nullptr;
    int depth = kMaxMatchDepth;
    int level = 0;
    struct {
        const char* init;
        std::ptrdiff_t len;
    } capture[kMaxCaptures];
};

unsigned char U(char c) { return static_cast<unsigned char>(c); }

const char* Match(MatchState* ms, const char* s, const char* p);

const char* ClassEnd(MatchState* ms, const char* p) {
    switch (*p++) {
    case kEsc:
        if (p == ms->patEnd)
            luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            p++;
        do {
            if (p == ms->patEnd)
                luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == kEsc && p < ms->patEnd)
                p++;
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

bool SingleClass(int c, int cl) {
    bool res = false;
    switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c) != 0; break;
    case 'c': res = std::iscntrl(c) != 0; break;
    case 'd': res = std::isdigit(c) != 0; break;
    case 'g': res = std::isgraph(c) != 0; break;
    case 'l': res = std::islower(c) != 0; break;
    case 'p': res = std::ispunct(c) != 0; break;
    case 's': res = std::isspace(c) != 0; break;
    case 'u': res = std::isupper(c) != 0; break;
    case 'w': res = std::isalnum(c) != 0; break;
    case 'x': res = std::isxdigit(c) != 0; break;
    case 'z': res = c == 0; break; // the zero byte, an old class scripts may still use
    default: return cl == c;
    }
    return std::isupper(cl) != 0 ? !res : res;
}

// Whether c is in the set [p .. ec] (p at '[', ec at its ']').
bool InSet(int c, const char* p, const char* ec) {
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEsc) {
            p++;
            if (SingleClass(c, U(*p)))
                return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (U(*(p - 2)) <= c && c <= U(*p))
                return sig;
        } else if (U(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

bool SingleMatch(MatchState* ms, const char* s, const char* p, const char* ep) {
    if (s >= ms->srcEnd)
        return false;
    const int c = U(*s);
    switch (*p) {
    case '.': return true;
    case kEsc: return SingleClass(c, U(*(p + 1)));
    case '[': return InSet(c, p, ep - 1);
    default: return U(*p) == c;
    }
}

const char* MatchBalance(MatchState* ms, const char* s, const char* p) {
    if (p >= ms->patEnd - 1)
        luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (s >= ms->srcEnd || *s != *p)
        return nullptr;
    const char b = *p, e = *(p + 1);
    int open = 1;
    while (++s < ms->srcEnd) {
        ms->meter->Step();
        if (*s == e) {
            if (--open == 0)
                return s + 1;
        } else if (*s == b) {
            open++;
        }
    }
    return nullptr;
}

const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    std::ptrdiff_t i = 0;
    while (SingleMatch(ms, s + i, p, ep)) {
        ms->meter->Step();
        i++;
    }
    while (i >= 0) {
        if (const char* res = Match(ms, s + i, ep + 1))
            return res;
        i--;
    }
    return nullptr;
}

const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        if (const char* res = Match(ms, s, ep + 1))
            return res;
        if (!SingleMatch(ms, s, p, ep))
            return nullptr;
        s++;
    }
}

const char* StartCapture(MatchState* ms, const char* s, const char* p, std::ptrdiff_t what) {
    if (ms->level >= kMaxCaptures)
        luaL_error(ms->L, "too many captures");
    ms->capture[ms->level].init = s;
    ms->capture[ms->level].len = what;
    ms->level++;
    const char* res = Match(ms, s, p);
    if (res == nullptr)
        ms->level--;
    return res;
}

const char* EndCapture(MatchState* ms, const char* s, const char* p) {
    int l = ms->level - 1;
    while (l >= 0 && ms->capture[l].len != kCapUnfinished)
        l--;
    if (l < 0)
        luaL_error(ms->L, "invalid pattern capture");
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = Match(ms, s, p);
    if (res == nullptr)
        ms->capture[l].len = kCapUnfinished;
    return res;
}

const char* MatchCapture(MatchState* ms, const char* s, int digit) {
    const int l = digit - '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished)
        luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    const std::ptrdiff_t len = ms->capture[l].len;
    if (len < 0)
        return nullptr; // a position capture matches no text
    ms->meter->Step(static_cast<std::uint64_t>(len) / kBytesPerInstruction);
    if (ms->srcEnd - s >= len && std::memcmp(ms->capture[l].init, s, static_cast<std::size_t>(len)) == 0)
        return s + len;
    return nullptr;
}

const char* Match(MatchState* ms, const char* s, const char* p) {
    if (ms->depth-- == 0)
        luaL_error(ms->L, "pattern too complex");
    ms->meter->Step();
    while (p != ms->patEnd) {
        bool plain = false;
        switch (*p) {
        case '(':
            s = *(p + 1) == ')' ? StartCapture(ms, s, p + 2, kCapPosition) : StartCapture(ms, s, p + 1, kCapUnfinished);
            goto done;
        case ')':
            s = EndCapture(ms, s, p + 1);
            goto done;
        case '$':
            if (p + 1 != ms->patEnd) {
                plain = true;
                break;
            }
            s = s == ms->srcEnd ? s : nullptr;
            goto done;
        case kEsc:
            switch (*(p + 1)) {
            case 'b':
                s = MatchBalance(ms, s, p + 2);
                if (s == nullptr)
                    goto done;
                p += 4;
                continue;
            case 'f': {
                p += 2;
                if (*p != '[')
                    luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char* ep = ClassEnd(ms, p);
                const int previous = s == ms->srcInit ? 0 : U(*(s - 1));
                const int current = s < ms->srcEnd ? U(*s) : 0;
                if (!InSet(previous, p, ep - 1) && InSet(current, p, ep - 1)) {
                    p = ep;
                    continue;
                }
                s = nullptr;
                goto done;
            }
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                s = MatchCapture(ms, s, U(*(p + 1)));
                if (s == nullptr)
                    goto done;
                p += 2;
                continue;
            default:
                plain = true;
                break;
            }
            break;
        default:
            plain = true;
            break;
        }
        if (plain) {
            const char* ep = ClassEnd(ms, p);
            // ep may be the pattern's end, where Lua strings hold a terminating zero.
            const char q = ep < ms->patEnd ? *ep : '\0';
            if (!SingleMatch(ms, s, p, ep)) {
                if (q == '*' || q == '?' || q == '-') {
                    p = ep + 1;
                    continue;
                }
                s = nullptr;
                goto done;
            }
            switch (q) {
            case '?': {
                if (const char* res = Match(ms, s + 1, ep + 1)) {
                    s = res;
                    goto done;
                }
                p = ep + 1;
                continue;
            }
            case '+': s = MaxExpand(ms, s + 1, p, ep); goto done;
            case '*': s = MaxExpand(ms, s, p, ep); goto done;
            case '-': s = MinExpand(ms, s, p, ep); goto done;
            default:
                s++;
                p = ep;
                continue;
            }
        }
    }
done:
    ms->depth++;
    return s;
}

void PrepareState(MatchState& ms, lua_State* L, WorkMeter* meter, const char* s, std::size_t ls, const char* p,
                  std::size_t lp) {
    ms.L = L;
    ms.meter = meter;
    ms.srcInit = s;
    ms.srcEnd = s + ls;
    ms.patEnd = p + lp;
}

void ResetState(MatchState& ms) {
    ms.level = 0;
    ms.depth = kMaxMatchDepth;
}

// Pushes capture i (the whole match s..e when the pattern has none); the length of a
// text capture, or kCapPosition for a position.
std::ptrdiff_t PushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
    if (i >= ms->level) {
        if (i != 0)
            luaL_error(ms->L, "invalid capture index %%%d", i + 1);
        lua_pushlstring(ms->L, s, static_cast<std::size_t>(e - s));
        return e - s;
    }
    const std::ptrdiff_t l = ms->capture[i].len;
    if (l == kCapUnfinished)
        luaL_error(ms->L, "unfinished capture");
    if (l == kCapPosition) {
        lua_pushinteger(ms->L, (ms->capture[i].init - ms->srcInit) + 1);
        return kCapPosition;
    }
    lua_pushlstring(ms->L, ms->capture[i].init, static_cast<std::size_t>(l));
    return l;
}

int PushCaptures(MatchState* ms, const char* s, const char* e) {
    const int n = (ms->level == 0 && s != nullptr) ? 1 : ms->level;
    luaL_checkstack(ms->L, n, "too many captures");
    for (int i = 0; i < n; i++)
        PushOneCapture(ms, i, s, e);
    return n;
}

// A start position given to find, match and gmatch, made 1-based and clamped.
std::size_t StartPosition(lua_Integer pos, std::size_t len) {
    if (pos > 0)
        return static_cast<std::size_t>(pos);
    if (pos == 0)
        return 1;
    if (pos < -static_cast<lua_Integer>(len))
        return 1;
    return len + static_cast<std::size_t>(pos) + 1;
}

bool NoSpecials(const char* p, std::size_t lp) {
    for (std::size_t i = 0; i < lp; ++i)
        if (p[i] != '\0' && std::strchr(kSpecials, p[i]) != nullptr)
            return false;
    return true;
}

// The first place of needle in haystack; each candidate charged by the needle's length.
const char* PlainFind(WorkMeter& meter, const char* s1, std::size_t l1, const char* s2, std::size_t l2) {
    if (l2 == 0)
        return s1;
    if (l2 > l1)
        return nullptr;
    const std::uint64_t perCandidate = 1 + l2 / kBytesPerInstruction;
    l2--;
    l1 -= l2;
    while (l1 > 0) {
        const char* at = static_cast<const char*>(std::memchr(s1, *s2, l1));
        if (at == nullptr)
            return nullptr;
        meter.Step(perCandidate + static_cast<std::uint64_t>(at - s1) / kBytesPerInstruction);
        at++;
        if (std::memcmp(at, s2 + 1, l2) == 0)
            return at - 1;
        l1 -= static_cast<std::size_t>(at - s1);
        s1 = at;
    }
    return nullptr;
}

int FindOrMatch(lua_State* L, bool find) {
    std::size_t ls = 0, lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const std::size_t init = StartPosition(luaL_optinteger(L, 3, 1), ls) - 1;
    if (init > ls) {
        luaL_pushfail(L);
        return 1;
    }
    WorkMeter meter(L);
    if (find && (lua_toboolean(L, 4) || NoSpecials(p, lp))) {
        const char* at = PlainFind(meter, s + init, ls - init, p, lp);
        meter.Flush();
        if (at != nullptr) {
            lua_pushinteger(L, (at - s) + 1);
            lua_pushinteger(L, static_cast<lua_Integer>((at - s) + static_cast<std::ptrdiff_t>(lp)));
            return 2;
        }
    } else {
        MatchState ms;
        const char* s1 = s + init;
        const bool anchor = *p == '^';
        if (anchor) {
            p++;
            lp--;
        }
        PrepareState(ms, L, &meter, s, ls, p, lp);
        do {
            ResetState(ms);
            if (const char* e = Match(&ms, s1, p)) {
                meter.Flush();
                if (find) {
                    lua_pushinteger(L, (s1 - s) + 1);
                    lua_pushinteger(L, e - s);
                    return PushCaptures(&ms, nullptr, nullptr) + 2;
                }
                return PushCaptures(&ms, s1, e);
            }
        } while (s1++ < ms.srcEnd && !anchor);
        meter.Flush();
    }
    luaL_pushfail(L);
    return 1;
}

int BoundedFind(lua_State* L) { return FindOrMatch(L, true); }
int BoundedMatch(lua_State* L) { return FindOrMatch(L, false); }

// The iterator's state, a userdata kept by its closure with the subject and pattern.
struct GMatchState {
    const char* src;
    const char* p;
    const char* lastMatch;
    MatchState ms;
};

int GMatchStep(lua_State* L) {
    auto* gm = static_cast<GMatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
    WorkMeter meter(L);
    gm->ms.L = L;
    gm->ms.meter = &meter;
    for (const char* src = gm->src; src <= gm->ms.srcEnd; src++) {
        ResetState(gm->ms);
        const char* e = Match(&gm->ms, src, gm->p);
        if (e != nullptr && e != gm->lastMatch) {
            meter.Flush();
            gm->src = gm->lastMatch = e;
            return PushCaptures(&gm->ms, src, e);
        }
    }
    meter.Flush();
    return 0;
}

int BoundedGMatch(lua_State* L) {
    std::size_t ls = 0, lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    std::size_t init = StartPosition(luaL_optinteger(L, 3, 1), ls) - 1;
    lua_settop(L, 2);
    auto* gm = static_cast<GMatchState*>(lua_newuserdatauv(L, sizeof(GMatchState), 0));
    if (init > ls)
        init = ls + 1; // past the end: no match
    new (gm) GMatchState{};
    // The iterator gives the state its meter at each step.
    PrepareState(gm->ms, L, nullptr, s, ls, p, lp);
    gm->src = s + init;
    gm->p = p;
    gm->lastMatch = nullptr;
    // The subject and the pattern stay alive as upvalues; Lua strings never move.
    lua_pushcclosure(L, &GMatchStep, 3);
    return 1;
}

void AddReplacementText(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms->L;
    std::size_t l = 0;
    const char* news = lua_tolstring(L, 3, &l);
    // A long replacement is copied at every match: its bytes are charged before.
    ChargeLongCopy(L, l);
    const char* p = nullptr;
    while ((p = static_cast<const char*>(std::memchr(news, kEsc, l))) != nullptr) {
        luaL_addlstring(b, news, static_cast<std::size_t>(p - news));
        p++;
        if (*p == kEsc) {
            luaL_addchar(b, *p);
        } else if (*p == '0') {
            ChargeLongCopy(L, static_cast<std::size_t>(e - s));
            luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
        } else if (std::isdigit(U(*p))) {
            // The capture (a text, or a position as a number) pushed, then added.
            PushOneCapture(ms, *p - '1', s, e);
            luaL_addvalue(b);
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", kEsc);
        }
        l -= static_cast<std::size_t>(p + 1 - news);
        news = p + 1;
    }
    luaL_addlstring(b, news, l);
}

// Adds the replacement of the match s..e; whether the text changed.
bool AddReplacement(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, int tr) {
    lua_State* L = ms->L;
    switch (tr) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = PushCaptures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        PushOneCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        AddReplacementText(ms, b, s, e);
        return true;
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
        return false;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    ChargeLongCopy(L, lua_rawlen(L, -1));
    luaL_addvalue(b);
    return true;
}

int BoundedGSub(lua_State* L) {
    std::size_t srcl = 0, lp = 0;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    const char* lastMatch = nullptr;
    const int tr = lua_type(L, 3);
    const lua_Integer maxN = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
    const bool anchor = *p == '^';
    lua_Integer n = 0;
    bool changed = false;
    luaL_argexpected(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                     "string/function/table");
    WorkMeter meter(L);
    MatchState ms;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    PrepareState(ms, L, &meter, src, srcl, p, lp);
    while (n < maxN) {
        ResetState(ms);
        const char* e = Match(&ms, src, p);
        if (e != nullptr && e != lastMatch) {
            n++;
            changed = AddReplacement(&ms, &b, src, e, tr) || changed;
            src = lastMatch = e;
        } else if (src < ms.srcEnd) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor)
            break;
    }
    meter.Flush();
    if (!changed) {
        lua_pushvalue(L, 1);
    } else {
        ChargeLongCopy(L, static_cast<std::size_t>(ms.srcEnd - src));
        luaL_addlstring(&b, src, static_cast<std::size_t>(ms.srcEnd - src));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, n);
    return 2;
}

// ---- other string functions ---------------------------------------------------------------

int BoundedRep(lua_State* L) {
    std::size_t l = 0, lsep = 0;
    const char* s = luaL_checklstring(L, 1, &l);
    const lua_Integer n = luaL_checkinteger(L, 2);
    const char* sep = luaL_optlstring(L, 3, "", &lsep);
    // Nothing to repeat gives the empty string at once, whatever the count.
    if (n <= 0 || l + lsep == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    const auto count = static_cast<std::size_t>(n);
    if (l + lsep < l || l + lsep > kMaxStringSize / count)
        return luaL_error(L, "resulting string too large");
    const std::size_t total = count * l + (count - 1) * lsep;
    luaL_Buffer b;
    // The memory first (the cap refuses a result it cannot hold), then the copies.
    char* out = luaL_buffinitsize(L, &b, total);
    // Copied by doubling: a few long copies whatever the count, so the work follows the
    // bytes written.
    LongCall call(L, 1 + total / kWrittenBytesPerStep, total);
    // The repeated part (the text and its separator, count - 1 times), then the text.
    const std::size_t unit = l + lsep;
    const std::size_t repeated = (count - 1) * unit;
    if (repeated > 0) {
        std::memcpy(out, s, l);
        if (lsep > 0)
            std::memcpy(out + l, sep, lsep);
        // The filled part is whole units, so copying its start after it keeps the pattern.
        for (std::size_t filled = unit; filled < repeated;) {
            const std::size_t n = std::min(filled, repeated - filled);
            std::memcpy(out + filled, out, n);
            filled += n;
        }
    }
    std::memcpy(out + repeated, s, l);
    luaL_pushresultsize(&b, total);
    call.LookAfter();
    return 1;
}

// Bytes of a text string.upper, lower or reverse maps per step of work, beside what the
// state's allocator charges for the buffer and the result (a step per kBytesPerInstruction
// each). Measured (30 calls over 1 MB, the thread's processor time): in a fresh state,
// whose blocks take fresh pages, upper 0.75-1.09 ns a byte, lower 0.75-0.93, reverse
// 0.64-0.80; in a state that runs them frame after frame (bench BM_ByteMapCharge)
// 0.44-0.49, 0.42-0.49 and 0.33-0.34. 16 bytes a step and the two blocks' charge are
// 0.94 ns a byte at kNanosecondsPerInstruction, so 30 MB of them fit in a frame's
// budget. That charge is the call's whole charge, never its time (CallCharge::Paid): a
// machine whose memory is busy with other work took the thirty calls past 40 ms of the
// thread's time, and the budget stopped there what an idle machine ran through.
constexpr std::uint64_t kMappedBytesPerStep = 16;

// string.upper, lower and reverse (upvalue 1: Lua's own): a byte written for each byte of
// the text, into a buffer and then the result, charged before the call; one whose blocks
// the budget could not pay for besides is not made.
int BoundedByteMap(lua_State* L) {
    std::size_t l = 0;
    luaL_checklstring(L, 1, &l);
    LongCall call(L, 1 + l / kMappedBytesPerStep, l, 2 * (l / kBytesPerInstruction), CallCharge::Paid);
    // Lua's own function runs on this call's stack as it stands: no second call frame,
    // so a short text costs the charge next to nothing.
    const lua_CFunction own = lua_tocfunction(L, lua_upvalueindex(1));
    if (own == nullptr)
        return luaL_error(L, "string function missing");
    const int results = own(L);
    call.LookAfter();
    return results;
}

// Whether a string.pack option takes an argument (the others: padding, alignment, the
// endianness and alignment settings, spaces).
bool PackOptionTakesArgument(char c) { return c != '\0' && std::strchr("bBhHlLjJTiIfdnczs", c) != nullptr; }

// string.pack: the sizes a format names (fixed strings, integers, alignment) and the texts
// its "s" and "z" options copy make the bytes it writes, into a buffer and then the
// result; they are charged before the packing, as format's "%s".
int BoundedPack(lua_State* L) {
    std::size_t lf = 0;
    const char* fmt = luaL_checklstring(L, 1, &lf);
    const int top = lua_gettop(L);
    std::uint64_t asked = 0;
    std::uint64_t number = 0;
    int arg = 1;
    // "X" aligns by the option after it, which then takes no argument.
    bool aligning = false;
    for (std::size_t i = 0; i <= lf; ++i) {
        const char c = i < lf ? fmt[i] : '\0';
        if (c >= '0' && c <= '9') {
            if (number < (std::uint64_t(1) << 40))
                number = number * 10 + static_cast<std::uint64_t>(c - '0');
            continue;
        }
        asked += number;
        number = 0;
        if (c == 'X') {
            aligning = true;
        } else if (aligning) {
            aligning = false;
        } else if (PackOptionTakesArgument(c) && ++arg <= top && (c == 's' || c == 'z') &&
                   lua_type(L, arg) == LUA_TSTRING) {
            asked += lua_rawlen(L, arg) + (c == 'z');
        }
    }
    LongCall call(L, 1 + asked / kWrittenBytesPerStep, static_cast<std::size_t>(asked));
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, top, 1);
    call.LookAfter();
    return 1;
}

// string.format: the conversions of text arguments write as many bytes as their texts
// hold, "%q" each byte through Lua's quoting (about a Lua instruction's time a byte, a
// control character's escape about nine), "%s" as a copy; the other conversions write at
// most a few hundred bytes (widths are limited to two digits). Charged before formatting
// by what they will write.
constexpr std::uint64_t kQuotedControlSteps = 8;

bool IsFormatModifier(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '.' || (c >= '0' && c <= '9');
}

int BoundedFormat(lua_State* L) {
    std::size_t lf = 0;
    const char* fmt = luaL_checklstring(L, 1, &lf);
    const int top = lua_gettop(L);
    std::uint64_t quoted = 0, copied = lf, conversions = 0;
    std::uint64_t controlsAt = 0;
    int arg = 1;
    for (std::size_t i = 0; i < lf; ++i) {
        if (fmt[i] != '%' || ++i >= lf || fmt[i] == '%')
            continue;
        ++arg;
        ++conversions;
        while (i < lf && IsFormatModifier(fmt[i]))
            ++i;
        if (i >= lf || arg > top || lua_type(L, arg) != LUA_TSTRING)
            continue;
        if (fmt[i] == 'q')
            quoted += lua_rawlen(L, arg);
        else if (fmt[i] == 's')
            copied += lua_rawlen(L, arg);
    }
    // The bytes first: a text too long for the budget is not scanned for its controls.
    LongCall call(L, 1 + conversions + quoted + copied / kWrittenBytesPerStep);
    if (quoted > 0) {
        // Control characters are escaped one at a time (a formatted number each).
        arg = 1;
        for (std::size_t i = 0; i < lf; ++i) {
            if (fmt[i] != '%' || ++i >= lf || fmt[i] == '%')
                continue;
            ++arg;
            while (i < lf && IsFormatModifier(fmt[i]))
                ++i;
            if (i >= lf || fmt[i] != 'q' || arg > top || lua_type(L, arg) != LUA_TSTRING)
                continue;
            std::size_t n = 0;
            const char* text = lua_tolstring(L, arg, &n);
            for (std::size_t k = 0; k < n; ++k)
                controlsAt += std::iscntrl(static_cast<unsigned char>(text[k])) != 0;
        }
        ChargeWorkAhead(L, controlsAt * kQuotedControlSteps);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, top, 1);
    call.LookAfter();
    return 1;
}

// ---- table functions ----------------------------------------------------------------------

// The cost of one element moved or read by a table function: a read and a write through
// the indexing metamethods the table may have.
constexpr std::uint64_t kTableStep = 4;

constexpr int kTabRead = 1;
constexpr int kTabWrite = 2;
constexpr int kTabLen = 4;

bool HasMetaField(lua_State* L, const char* key, int n) {
    lua_pushstring(L, key);
    return lua_rawget(L, -n) != LUA_TNIL;
}

// A table, or a value whose metatable has what the function needs.
void CheckTable(lua_State* L, int arg, int what) {
    if (lua_type(L, arg) == LUA_TTABLE)
        return;
    int n = 1;
    if (lua_getmetatable(L, arg) && ((what & kTabRead) == 0 || HasMetaField(L, "__index", ++n)) &&
        ((what & kTabWrite) == 0 || HasMetaField(L, "__newindex", ++n)) &&
        ((what & kTabLen) == 0 || HasMetaField(L, "__len", ++n))) {
        lua_pop(L, n);
        return;
    }
    luaL_checktype(L, arg, LUA_TTABLE);
}

lua_Integer TableLength(lua_State* L, int arg, int what) {
    CheckTable(L, arg, what | kTabLen);
    return luaL_len(L, arg);
}

int BoundedInsert(lua_State* L) {
    const lua_Integer e = static_cast<lua_Integer>(static_cast<lua_Unsigned>(TableLength(L, 1, kTabRead | kTabWrite)) + 1u);
    lua_Integer pos = e;
    switch (lua_gettop(L)) {
    case 2: break;
    case 3: {
        pos = luaL_checkinteger(L, 2);
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(e), 2, "position out of bounds");
        WorkMeter meter(L);
        for (lua_Integer i = e; i > pos; i--) {
            meter.Step(kTableStep);
            lua_geti(L, 1, i - 1);
            lua_seti(L, 1, i);
        }
        meter.Flush();
        break;
    }
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, pos);
    return 0;
}

int BoundedRemove(lua_State* L) {
    const lua_Integer size = TableLength(L, 1, kTabRead | kTabWrite);
    lua_Integer pos = luaL_optinteger(L, 2, size);
    if (pos != size)
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 2,
                      "position out of bounds");
    lua_geti(L, 1, pos);
    WorkMeter meter(L);
    for (; pos < size; pos++) {
        meter.Step(kTableStep);
        lua_geti(L, 1, pos + 1);
        lua_seti(L, 1, pos);
    }
    meter.Flush();
    lua_pushnil(L);
    lua_seti(L, 1, pos);
    return 1;
}

int BoundedMove(lua_State* L) {
    const lua_Integer f = luaL_checkinteger(L, 2);
    const lua_Integer e = luaL_checkinteger(L, 3);
    const lua_Integer t = luaL_checkinteger(L, 4);
    const int tt = !lua_isnoneornil(L, 5) ? 5 : 1;
    CheckTable(L, 1, kTabRead);
    CheckTable(L, tt, kTabWrite);
    if (e >= f) {
        luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
        const lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        WorkMeter meter(L);
        if (t > e || t <= f || (tt != 1 && !lua_compare(L, 1, tt, LUA_OPEQ))) {
            for (lua_Integer i = 0; i < n; i++) {
                meter.Step(kTableStep);
                lua_geti(L, 1, f + i);
                lua_seti(L, tt, t + i);
            }
        } else {
            for (lua_Integer i = n - 1; i >= 0; i--) {
                meter.Step(kTableStep);
                lua_geti(L, 1, f + i);
                lua_seti(L, tt, t + i);
            }
        }
        meter.Flush();
    }
    lua_pushvalue(L, tt);
    return 1;
}

// Adds element i; its bytes (written into the buffer and then the result) are charged
// before they are copied, as rep's: a long element's ahead, a short one's with the
// call's steps. So a concatenation of texts, long or short, stops at the budget before
// it copies what the budget cannot pay for.
void AddConcatField(lua_State* L, luaL_Buffer* b, lua_Integer i, WorkMeter& meter, std::size_t& charged) {
    lua_geti(L, 1, i);
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid value (at index %I) in table for 'concat'", static_cast<LUAI_UACINT>(i));
    // A number's text (a few bytes, made by the buffer) costs the element's step alone.
    const std::size_t n = lua_type(L, -1) == LUA_TSTRING ? lua_rawlen(L, -1) : 0;
    if (n >= kLongPieceBytes)
        ChargeLongCopy(L, n);
    else
        meter.Step(n / kWrittenBytesPerStep);
    charged += n;
    luaL_addvalue(b);
}

int BoundedConcat(lua_State* L) {
    lua_Integer last = TableLength(L, 1, kTabRead);
    std::size_t lsep = 0;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    WorkMeter meter(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // The bytes charged so far, elements and separators.
    std::size_t charged = 0;
    for (; i < last; i++) {
        meter.Step(kTableStep + lsep / kWrittenBytesPerStep);
        AddConcatField(L, &b, i, meter, charged);
        luaL_addlstring(&b, sep, lsep);
        charged += lsep;
    }
    if (i == last)
        AddConcatField(L, &b, i, meter, charged);
    meter.Flush();
    // The result's bytes charged with the elements are paid for; the rest (numbers' texts)
    // is charged as the result is made.
    PrepayString(L, charged);
    luaL_pushresult(&b);
    if (charged >= kLongPieceBytes)
        LookAfterLibraryCall(L);
    return 1;
}

int BoundedUnpack(lua_State* L) {
    lua_Integer i = luaL_optinteger(L, 2, 1);
    const lua_Integer e = luaL_opt(L, luaL_checkinteger, 3, luaL_len(L, 1));
    if (i > e)
        return 0;
    lua_Unsigned n = static_cast<lua_Unsigned>(e) - static_cast<lua_Unsigned>(i);
    if (n >= static_cast<unsigned int>(INT_MAX) || !lua_checkstack(L, static_cast<int>(++n)))
        return luaL_error(L, "too many results to unpack");
    ChargeWork(L, kTableStep * n);
    for (; i < e; i++)
        lua_geti(L, 1, i);
    lua_geti(L, 1, e);
    return static_cast<int>(n);
}

// The comparison sort uses: the script's function (upvalue 1) or "<", each charged.
int ChargedLess(lua_State* L) {
    ChargeWork(L, 1);
    if (lua_isnil(L, lua_upvalueindex(1))) {
        lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
        return 1;
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_settop(L, 3);
    lua_call(L, 2, 1);
    return 1;
}

int BoundedSort(lua_State* L) {
    if (!lua_isnoneornil(L, 2))
        luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, &ChargedLess, 1);
    lua_call(L, 2, 0);
    return 0;
}

// ---- base library -------------------------------------------------------------------------

// collectgarbage: a full collection (and a step, which may finish a cycle) walks the
// memory the state holds.
int BoundedCollectGarbage(lua_State* L) {
    const char* option = luaL_optstring(L, 1, "collect");
    if (std::strcmp(option, "collect") == 0 || std::strcmp(option, "step") == 0)
        ChargeWork(L, 1 + LimitedMemoryInUse(L) / kBytesPerInstruction);
    const int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}

// Sets table[name] (the table on top) to `f`; with `keepOld` the old function becomes
// f's upvalue. Nothing when the table has no such function.
void Replace(lua_State* L, const char* name, lua_CFunction f, bool keepOld) {
    if (lua_getfield(L, -1, name) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return;
    }
    if (keepOld) {
        lua_pushcclosure(L, f, 1);
    } else {
        lua_pop(L, 1);
        lua_pushcfunction(L, f);
    }
    lua_setfield(L, -2, name);
}

} // namespace

void BoundLibraryWork(lua_State* L) {
    if (L == nullptr || !lua_checkstack(L, 4))
        return;
    if (lua_getglobal(L, LUA_STRLIBNAME) == LUA_TTABLE) {
        Replace(L, "rep", &BoundedRep, false);
        Replace(L, "find", &BoundedFind, false);
        Replace(L, "match", &BoundedMatch, false);
        Replace(L, "gmatch", &BoundedGMatch, false);
        Replace(L, "gsub", &BoundedGSub, false);
        Replace(L, "pack", &BoundedPack, true);
        Replace(L, "format", &BoundedFormat, true);
        Replace(L, "upper", &BoundedByteMap, true);
        Replace(L, "lower", &BoundedByteMap, true);
        Replace(L, "reverse", &BoundedByteMap, true);
    }
    lua_pop(L, 1);
    if (lua_getglobal(L, LUA_TABLIBNAME) == LUA_TTABLE) {
        Replace(L, "insert", &BoundedInsert, false);
        Replace(L, "remove", &BoundedRemove, false);
        Replace(L, "move", &BoundedMove, false);
        Replace(L, "concat", &BoundedConcat, false);
        Replace(L, "unpack", &BoundedUnpack, false);
        Replace(L, "sort", &BoundedSort, true);
    }
    lua_pop(L, 1);
    lua_pushglobaltable(L);
    Replace(L, "collectgarbage", &BoundedCollectGarbage, true);
    lua_pop(L, 1);
}

} // namespace yq::lua
