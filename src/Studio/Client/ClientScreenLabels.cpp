// Screen labels: short texts client scripts put on the screen with
// `Client:WriteToScreen` (heads-up messages, counters, debug read-outs). Each call adds
// one label to the client's store; once per frame the late update shows the live ones
// as label widgets in one transparent, input-free window ("__screen_labels"), then ages
// them and drops those whose time ran out.
//
// The widgets are pooled by position in the store: entry i shows label i, is reused
// from frame to frame and restyled only when the label or the screen changed, and a
// pool tail nobody needs goes after three updates without use, so label counts that
// vary per frame neither create nor destroy widgets every frame.
//
// Scripts come from servers: the table form's fields are read inside protected calls
// (a raising metatable is the script's error), every number must be finite (a NaN time
// would keep a label for ever), the store is bounded, and the extra keys re-applied
// each frame are bounded per frame, each key in a protected call of its own.

#include "Studio/Client/Client.h"
#include "Core/Script/LuaLimits.h"
#include "Studio/Client/ClientLuaEntries.h"

#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/LuaTableArg.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/System/System.h"
#include "Core/Thread/Logging.h"
#include "MUI/UITypes.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yq::studio {

namespace {

constexpr const char* kWindowName = "__screen_labels";
// Table-form keys the label itself consumes; they are not handed to the widget.
constexpr std::string_view kConsumedKeys[] = {"anchor", "color", "size", "time", "outlineColor", "outlineWidth"};

// A Lua number as a float; NaN, infinities and values beyond the float range are refused.
float FiniteFloat(const char* what, double v) {
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
        throw lua::LuaErrorText{std::string("Client:WriteToScreen: ") + what + " must be finite"};
    return static_cast<float>(v);
}

std::array<float, 2> FiniteVec2(const char* what, const TVector2<float>& v) {
    return {FiniteFloat(what, v.x), FiniteFloat(what, v.y)};
}

std::array<float, 4> FiniteColor(const char* what, const Colorf& c) {
    return {FiniteFloat(what, c.x), FiniteFloat(what, c.y), FiniteFloat(what, c.z), FiniteFloat(what, c.w)};
}

// A key for a log line: at most 64 bytes, control bytes written as \xNN (a key may hold
// zero bytes or line breaks).
std::string PrintableKey(std::string_view key) {
    std::string out;
    for (std::size_t i = 0; i < key.size() && i < 64; ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (c < 0x20 || c == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (key.size() > 64)
        out += "...";
    return out;
}

// ---- reading the table form -----------------------------------------------------------

struct ParmsRead {
    const lua::LuaRef* table = nullptr;
    std::optional<TVector2<float>> anchor;
    std::optional<Colorf> color, outlineColor;
    std::optional<double> size, time, outlineWidth;
};

std::optional<double> NumberField(lua_State* L, int t, const char* name) {
    lua_getfield(L, t, name);
    std::optional<double> v;
    if (lua_type(L, -1) == LUA_TNUMBER)
        v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
}

// Runs protected: ordinary indexing may call the table's metamethods (script code).
int ReadParmsBody(lua_State* L) {
    auto* r = static_cast<ParmsRead*>(lua_touserdata(L, 1));
    luaL_checkstack(L, 4, nullptr);
    r->table->Push(L);
    const int t = lua_gettop(L);
    lua_getfield(L, t, "anchor");
    if (lua::UsertypeTraits<TVector2<float>>::Check(L, -1, nullptr))
        r->anchor = lua::UsertypeTraits<TVector2<float>>::Get(L, -1);
    lua_pop(L, 1);
    r->color = LuaGetTableOptionalColorLike(L, t, "color");
    r->outlineColor = LuaGetTableOptionalColorLike(L, t, "outlineColor");
    r->size = NumberField(L, t, "size");
    r->time = NumberField(L, t, "time");
    r->outlineWidth = NumberField(L, t, "outlineWidth");
    lua_settop(L, t - 1);
    return 0;
}

void ReadParms(lua_State* L, const lua::LuaRef& table, ScreenLabel& label) {
    ParmsRead r;
    r.table = &table;
    std::string error;
    if (!lua::ProtectedRun(L, &ReadParmsBody, &r, &error))
        throw lua::LuaErrorText{"Client:WriteToScreen: parms could not be read: " + error};
    if (r.anchor)
        label.anchor = FiniteVec2("anchor", *r.anchor);
    if (r.color)
        label.color = FiniteColor("color", *r.color);
    if (r.outlineColor)
        label.outlineColor = FiniteColor("outlineColor", *r.outlineColor);
    if (r.size)
        label.size = FiniteFloat("size", *r.size);
    if (r.time)
        label.time = FiniteFloat("time", *r.time);
    if (r.outlineWidth)
        label.outlineWidth = FiniteFloat("outlineWidth", *r.outlineWidth);
}

void WriteTableForm(Client& c, lua_State* L, const std::string& text, const TVector2<float>& pos, LuaTableArg parms) {
    const LuaState* own = c.GetLuaState();
    // The label keeps the table for its life: only the client's own state is known to
    // outlive it (its closing drops such labels first).
    if (own == nullptr || !own->IsOpen() || own->L() != parms.ref.State())
        throw lua::LuaErrorText{"Client:WriteToScreen: the table form works only in the client's own Lua state"};
    ScreenLabel label;
    label.text = text;
    label.pos = FiniteVec2("pos", pos);
    ReadParms(L, parms.ref, label);
    label.params = ScreenLabelParams(std::move(parms.ref), own);
    c.WriteToScreen(std::move(label));
}

void WritePositional(Client& c, const std::string& text, const TVector2<float>& pos, const TVector2<float>& anchor,
                     const Colorf& color, double size, const std::optional<Colorf>& outlineColor,
                     std::optional<double> time, std::optional<double> outlineWidth) {
    ScreenLabel label;
    label.text = text;
    label.pos = FiniteVec2("pos", pos);
    label.anchor = FiniteVec2("anchor", anchor);
    label.color = FiniteColor("color", color);
    label.size = FiniteFloat("size", size);
    if (outlineColor)
        label.outlineColor = FiniteColor("outlineColor", *outlineColor);
    if (time)
        label.time = FiniteFloat("time", *time);
    if (outlineWidth)
        label.outlineWidth = FiniteFloat("outlineWidth", *outlineWidth);
    c.WriteToScreen(std::move(label));
}

// ---- applying the extra keys ------------------------------------------------------------

struct ParamsApply {
    const lua::LuaRef* table = nullptr;
    std::shared_ptr<ui::Widget> widget;
    std::size_t* budget = nullptr;
    bool budgetHit = false;
    std::vector<std::pair<std::string, std::string>>* failures = nullptr; // key, message
    std::size_t* failureCount = nullptr;
};

bool IsConsumedKey(std::string_view key) {
    return std::find(std::begin(kConsumedKeys), std::end(kConsumedKeys), key) != std::end(kConsumedKeys);
}

// obj[key] = value, with the three on the stack.
int AssignBody(lua_State* L) {
    lua_settable(L, 1);
    return 0;
}

// Runs protected. The walk is Lua's raw "next", so no script code runs while it goes;
// each assignment runs in a protected call of its own so one bad key does not stop the
// others.
int ApplyParamsBody(lua_State* L) {
    auto* a = static_cast<ParamsApply*>(lua_touserdata(L, 1));
    luaL_checkstack(L, 10, nullptr);
    a->table->Push(L);
    const int t = lua_gettop(L);
    // A userdata that behaves like a table gave its fields through indexing; it has no
    // entries to walk.
    if (lua_type(L, t) != LUA_TTABLE)
        return 0;
    ui::Widget::GetSelfIntoLuaObj(a->widget, L);
    const int obj = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
        if (*a->budget == 0) {
            a->budgetHit = true;
            lua_pop(L, 2);
            break;
        }
        --*a->budget;
        std::size_t len = 0;
        const char* k = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &len) : nullptr;
        if (k != nullptr && !IsConsumedKey(std::string_view(k, len))) {
            lua_pushcfunction(L, &AssignBody);
            lua_pushvalue(L, obj);
            lua_pushvalue(L, -4); // key
            lua_pushvalue(L, -4); // value
            if (lua::EnginePCall(L, 3, 0, 0) != LUA_OK) {
                ++*a->failureCount;
                if (a->failures->size() < Client::kMaxScreenLabelWarningsPerFrame) {
                    std::size_t mlen = 0;
                    const char* m = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &mlen) : nullptr;
                    a->failures->emplace_back(PrintableKey(std::string_view(k, len)),
                                              m ? std::string(m, std::min<std::size_t>(mlen, 512))
                                                : std::string("(error object is not a string)"));
                }
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1); // the value; the key stays for the next step
    }
    lua_settop(L, t - 1);
    return 0;
}

// ---- the labels window ------------------------------------------------------------------

void SetUpLabelsWindow(ui::Window& w) {
    w.SetHeader(false);
    w.SetStayOnBottom(true);
    w.resizable = false;
    w.noInput = true;
    w.enableShadow = false;
    w.SetPaddingPx({0.0f, 0.0f});
    w.frame.SetPadding({0.0f, 0.0f});
    w.SetBgFrame(false);
    w.borders.clear();
    w.frame.SetPos({0.0f, 0.0f});
    w.relativeTo = ui::UIRelativeTo::Window;
}

// A new label at the end of the pool's window.
std::shared_ptr<ui::Label> NewPoolLabel(ui::Window& window) {
    std::shared_ptr<ui::Label> l = window.AddChild<ui::Label>();
    l->bgFrame = false;
    l->frame.SetPosType(ui::UIPosType::Fixed);
    l->Text().SetFontName("game");
    l->frame.PixelSnap = false;
    l->Text().ellipsis = false;
    return l;
}

} // namespace

// ---- ScreenLabelParams -------------------------------------------------------------------

bool ScreenLabelParams::IsUsable() const {
    return Has() && owner_ != nullptr && owner_->IsOpen() && owner_->L() == ref_.State();
}

void ScreenLabelParams::Release() noexcept {
    if (!Has())
        return;
    if (IsUsable())
        ref_.Reset();
    else
        ref_.Abandon();
    owner_ = nullptr;
}

// ---- the store ----------------------------------------------------------------------------

bool Client::WriteToScreen(ScreenLabel label) {
    const std::size_t count = mScreenLabels.size() + mScreenLabelsPending.size();
    if (count >= kMaxScreenLabels || label.text.size() > kMaxScreenLabelTextBytes - mScreenLabelTextBytes) {
        if (!mScreenLabelDropWarned)
            YQ_LOG_WARN("Client:WriteToScreen: label dropped: the screen keeps at most {} labels and {} bytes of "
                        "label text ({} labels, {} bytes now); further labels of this frame are dropped silently",
                        kMaxScreenLabels, kMaxScreenLabelTextBytes, count, mScreenLabelTextBytes);
        mScreenLabelDropWarned = true;
        return false;
    }
    mScreenLabelTextBytes += label.text.size();
    // A finalizer run by the collector during the update may write a label: it waits
    // until the walk is over (and shows from the next update, as any new label).
    if (mUpdatingScreenLabels)
        mScreenLabelsPending.push_back(std::move(label));
    else
        mScreenLabels.push_back(std::move(label));
    return true;
}

void Client::ReleaseScreenLabel(ScreenLabel& label) {
    mScreenLabelTextBytes -= std::min(mScreenLabelTextBytes, label.text.size());
    label.params.Release();
}

void Client::DropScreenLabelTables() {
    for (std::vector<ScreenLabel>* list : {&mScreenLabels, &mScreenLabelsPending})
        std::erase_if(*list, [this](ScreenLabel& l) {
            if (!l.params.Has())
                return false;
            ReleaseScreenLabel(l);
            return true;
        });
}

void Client::UpdateScreenLabels() {
    ui::UI& ui = *mUI;
    mScreenLabelDropWarned = false;

    // 1. The view: the dock space's view panel when the game view is nested in it,
    // else the whole window.
    float originX = 0.0f, originY = 0.0f;
    float W = static_cast<float>(mWindowSize[0]);
    float H = static_cast<float>(mWindowSize[1]);
    bool panel = false;
    if (Shell().nestedViewportActive && Shell().nestedViewportActive()) {
        // Where the last UI update laid the panel out: the place the shell drew the
        // 3D view.
        const std::array<std::int32_t, 4> r = ui.GetViewPanelRect();
        if (r[0] < r[2] && r[1] < r[3]) {
            originX = static_cast<float>(r[0]);
            originY = static_cast<float>(r[1]);
            W = static_cast<float>(r[2]) - static_cast<float>(r[0]);
            H = static_cast<float>(r[3]) - static_cast<float>(r[1]);
            panel = true;
        }
    }
    const float S = ui.GetScale();
    const std::uint16_t system = system::GetSystemId();
    const float base = std::min(W, H) / 2160.0f * ((system == 5 || system == 6) ? 1.5f : 1.0f);

    // 2. The window, made once; again when the UI let go of it (shut down, or a script
    // deleted it).
    if (mScreenLabelsWindow && mScreenLabelsWindow->ui != &ui) {
        mScreenLabelsWindow.reset();
        mScreenLabelWidgets.clear();
        mScreenLabelLastUse.clear();
        mScreenLabelStyles.clear();
    }
    if (!mScreenLabelsWindow) {
        mScreenLabelsWindow = ui.CreateWindow(kWindowName);
        if (mScreenLabelsWindow) {
            SetUpLabelsWindow(*mScreenLabelsWindow);
            mScreenLabelWindowWarned = false;
        } else if (!mScreenLabelWindowWarned) {
            YQ_LOG_WARN("Client::UpdateScreenLabels: no window for the screen labels (the UI holds {} windows); "
                        "labels age but do not show",
                        ui.GetWindows().size());
            mScreenLabelWindowWarned = true;
        }
    }

    const std::size_t n = mScreenLabels.size();
    ++mScreenLabelUpdates;
    mUpdatingScreenLabels = true;
    std::vector<std::pair<std::string, std::string>> failures;
    std::size_t failureCount = 0;
    std::size_t keyBudget = kMaxScreenLabelKeysPerFrame;
    bool budgetHit = false;

    if (ui::Window* window = mScreenLabelsWindow.get()) {
        // 3. Shown, placed over the view, kept at the bottom of the stack.
        if (!window->IsVisible())
            ui.ShowWindow(mScreenLabelsWindow, false, false);
        window->frame.SetPos({originX, originY});
        if (panel)
            window->frame.SetSize({W / S, H / S}, ui::UISizeType::Units, ui::UISizeType::Units);
        else
            window->frame.SetSize({100.0f, 100.0f}, ui::UISizeType::Percent, ui::UISizeType::Percent);
        ui.BringToFront(mScreenLabelsWindow);

        // 5. Grow the pool to one widget per label.
        while (mScreenLabelWidgets.size() < n) {
            std::shared_ptr<ui::Label> l = NewPoolLabel(*window);
            mScreenLabelWidgets.push_back(std::move(l));
            mScreenLabelLastUse.push_back(0);
            mScreenLabelStyles.emplace_back();
        }
        // 6. Hide what no label needs this frame.
        for (std::size_t i = n; i < mScreenLabelWidgets.size(); ++i)
            if (mScreenLabelWidgets[i]->IsVisible())
                mScreenLabelWidgets[i]->SetVisible(false);
        // 7. Shrink from the end, only past entries unused for three updates.
        while (mScreenLabelWidgets.size() > n && mScreenLabelUpdates - mScreenLabelLastUse.back() >= 3) {
            window->RemoveChild(mScreenLabelWidgets.back());
            mScreenLabelWidgets.pop_back();
            mScreenLabelLastUse.pop_back();
            mScreenLabelStyles.pop_back();
        }

        // 8. Each label on its widget.
        for (std::size_t i = 0; i < n; ++i) {
            const ScreenLabel& label = mScreenLabels[i];
            ui::Label& w = *mScreenLabelWidgets[i];
            ScreenLabelStyle& cache = mScreenLabelStyles[i];
            mScreenLabelLastUse[i] = mScreenLabelUpdates;
            if (!w.IsVisible())
                w.SetVisible(true);
            const bool hasTable = label.params.Has();
            const bool current = cache.valid && !cache.hadTable && !hasTable && cache.text == label.text &&
                                 cache.anchor == label.anchor && cache.color == label.color &&
                                 cache.outlineColor == label.outlineColor && cache.size == label.size &&
                                 cache.outlineWidth == label.outlineWidth && cache.shadowColor == label.shadowColor &&
                                 cache.shadowOffset == label.shadowOffset &&
                                 cache.shadowSoftness == label.shadowSoftness && cache.viewWidth == W &&
                                 cache.viewHeight == H && cache.scale == S;
            if (!current) {
                // The widget spans the view's width; its text sits at anchor.x within it.
                w.frame.SetSize({W / S, 0.0f}, ui::UISizeType::Units, ui::UISizeType::ByContent);
            }
            const float scale = 1.0f + 0.3f * label.size;
            const float lineHeight = scale * 20.0f * base;
            const TVector2<float> pos{(W * label.pos[0] - W * label.anchor[0]) / S,
                                      (H * label.pos[1] - lineHeight * label.anchor[1]) / S};
            w.frame.SetPosAndType(pos, ui::UIPosType::Fixed);
            if (!current) {
                // The text's size is in units of 20: the label's scale times 20.
                ui::UIText& t = w.Text();
                t.SetFontName("game");
                t.SetAlign({label.anchor[0], 0.5f});
                t.SetColor(ui::ColorBytes(label.color));
                t.SetFontSize(20.0f * scale * base / S);
                t.SetText(label.text);
                t.SetOutline(label.outlineColor[3] > 0.0f);
                if (t.outline) {
                    t.SetOutlineColor(ui::ColorBytes(label.outlineColor));
                    t.SetOutlineWidth(label.outlineWidth);
                }
                t.SetShadow(label.shadowColor[3] > 0.0f);
                if (t.shadow) {
                    t.SetShadowColor(ui::ColorBytes(label.shadowColor));
                    t.SetShadowOffset({label.shadowOffset[0], label.shadowOffset[1]});
                    t.SetShadowSoftness(label.shadowSoftness);
                }
                w.MarkDirty();
            }
            if (hasTable && label.params.IsUsable() && !budgetHit) {
                ParamsApply a;
                a.table = &label.params.Ref();
                a.widget = mScreenLabelWidgets[i];
                a.budget = &keyBudget;
                a.failures = &failures;
                a.failureCount = &failureCount;
                std::string error;
                lua_State* L = mLuaState->L();
                if (!lua::ProtectedRun(L, &ApplyParamsBody, &a, &error))
                    YQ_LOG_WARN("Client::WriteToScreen: the parameters of label {} could not be applied: {}", i, error);
                budgetHit = a.budgetHit;
            }
            cache.valid = true;
            cache.hadTable = hasTable;
            if (!current) {
                cache.text = label.text;
                cache.anchor = label.anchor;
                cache.color = label.color;
                cache.outlineColor = label.outlineColor;
                cache.size = label.size;
                cache.outlineWidth = label.outlineWidth;
                cache.shadowColor = label.shadowColor;
                cache.shadowOffset = label.shadowOffset;
                cache.shadowSoftness = label.shadowSoftness;
                cache.viewWidth = W;
                cache.viewHeight = H;
                cache.scale = S;
            }
        }
    }
    mUpdatingScreenLabels = false;

    for (const auto& [key, message] : failures)
        YQ_LOG_WARN("Client::WriteToScreen: bad property '{}': {}", key, message);
    if (failureCount > failures.size())
        YQ_LOG_WARN("Client::WriteToScreen: {} more bad properties this frame", failureCount - failures.size());
    if (budgetHit)
        YQ_LOG_WARN("Client::WriteToScreen: label parameters applied this frame stopped at {} keys",
                    kMaxScreenLabelKeysPerFrame);

    // 9. Age: scaled time, or real time while the game's time stands still.
    // Scripts set the time scale: an infinite one over a zero frame gives a NaN scaled
    // time, which would keep every label for ever; the real time stands in for it.
    const FrameClock& clock = GetFrameClock();
    double step = clock.timeScale > 0.0 ? clock.deltaTime : clock.realDeltaTime;
    if (std::isnan(step))
        step = std::isnan(clock.realDeltaTime) ? 0.0 : clock.realDeltaTime;
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    const float dt = step > kFloatMax    ? std::numeric_limits<float>::infinity()
                     : step < -kFloatMax ? -std::numeric_limits<float>::infinity()
                                         : static_cast<float>(step);
    std::erase_if(mScreenLabels, [this, dt](ScreenLabel& l) {
        l.time -= dt;
        if (!(l.time < 0.0f))
            return false;
        ReleaseScreenLabel(l);
        return true;
    });
    for (ScreenLabel& l : mScreenLabelsPending)
        mScreenLabels.push_back(std::move(l));
    mScreenLabelsPending.clear();
}

// ---- the Lua entry --------------------------------------------------------------------------

void ClientScreenLabelRows(LuaClass<Client>& cls) {
    cls.Fn(
        "WriteToScreen",
        {{"text : string", "pos : Vec2", "anchor : Vec2", "color : Color", "size : int?", "outlineColor : Color?",
          "time : float?", "outlineWidth : float?"},
         {},
         "Writes text to the screen at pos. Table form: WriteToScreen(text, pos, parms) where parms = { anchor=, "
         "color=, size=, time=, outlineColor=, outlineWidth=, ...any Label property }; extra keys (bevel, melt, "
         "glitch, bend/twist/wave, reveal*, pattern*, gradient, layers, ...) are forwarded to the label widget, so all "
         "text FX work. outlineWidth in px (default 3)."},
        [](Client& c, lua_State* L, const std::string& text, const TVector2<float>& pos, LuaTableArg parms) {
            WriteTableForm(c, L, text, pos, std::move(parms));
        },
        [](Client& c, const std::string& text, const TVector2<float>& pos, const TVector2<float>& anchor,
           const Colorf& color, double size, const Colorf& outlineColor, double time, double outlineWidth) {
            WritePositional(c, text, pos, anchor, color, size, outlineColor, time, outlineWidth);
        },
        [](Client& c, const std::string& text, const TVector2<float>& pos, const TVector2<float>& anchor,
           const Colorf& color, double size, const Colorf& outlineColor,
           double time) { WritePositional(c, text, pos, anchor, color, size, outlineColor, time, std::nullopt); },
        [](Client& c, const std::string& text, const TVector2<float>& pos, const TVector2<float>& anchor,
           const Colorf& color, double size, const Colorf& outlineColor) {
            WritePositional(c, text, pos, anchor, color, size, outlineColor, std::nullopt, std::nullopt);
        },
        [](Client& c, const std::string& text, const TVector2<float>& pos, const TVector2<float>& anchor,
           const Colorf& color, double size) {
            WritePositional(c, text, pos, anchor, color, size, std::nullopt, std::nullopt, std::nullopt);
        });
}

} // namespace yq::studio
