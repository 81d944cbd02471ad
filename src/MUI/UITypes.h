#pragma once
// The UI's registered classes and values. Each class starts as the least the type
// registry needs (a default-constructible object behind a shared handle); the UI
// library grows them in place.

#include "MUI/UIEnums.h"

#include <string>

struct lua_State;

namespace yq::ui {

class Widget {
public:
    virtual ~Widget() = default;
};
class Button : public Widget {};
class Window : public Widget {};
class Panel : public Widget {};
class Header : public Widget {};
class Checkbox : public Widget {};
class Inputbox : public Widget {};
class Label : public Widget {};
class Vectorbox : public Widget {};
class Slider : public Widget {};
class Selectbox : public Widget {};
class Colorbox : public Widget {};
class ButtonPanel : public Widget {};
class Separator : public Widget {};
class Graph : public Widget {};

class UIKeyDown {};
class UIKeyUp {};
class UIKey {};
class UINoValue {};
class UISize {};
class UIFrameTexture {};
class UIFrame {};
class Config {};
class Atlas {};

// One widget event bound by the name of a script function (a boxed value).
struct WidgetLuaEvent {
    WidgetEvent event = WidgetEvent::None;
    std::string func;
};

// The UI system as scripts see it.
class UI {
public:
    // Registers the UI's types, then its fourteen enums, with the type registry.
    // Called once by the program's type registration; throws "YQTypeRegType: ..."
    // when an id is taken already.
    static void RegisterTypes();
    // In a client state: the global UI table (class UI), the UINoValue class and the
    // UI's enum tables, each class with its documentation record. Nothing otherwise.
    static void LuaReg(lua_State* L, bool client);
};

} // namespace yq::ui
