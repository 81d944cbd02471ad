#pragma once
// LuaClass<T>: how every Lua class is written. One row binds and documents one member,
// so a doc record cannot drift from what scripts can call.
//
// Writing a class: make the LuaClass (the type id comes from the type registry by the
// native type), write one row per member in documentation order, end with Register().
// A row names its member once and carries its kind (the call), its C++ target(s), its
// doc definition and its description. Register() hands the record to LuaDocClass.
//
//   void Material::LuaReg(lua_State* L) {
//       LuaClass<Material> cls(L, "Material", LuaSides::Both);
//       cls.Fn("HasProperty", {{"name : string"}, {"boolean"}, "True when the material has it."},
//              &Material::HasProperty);
//       cls.Prop("name : string", "The material's name.", &Material::GetName, &Material::SetName);
//       cls.Register();
//   }
//
// Rows:
//   Fn / StaticFn           a function (overloads tried in the order given); a static one
//                           may also be called with '.'; *Forms: documented in several forms
//   Prop / Readonly / Writeonly / StaticReadonly   a property; its name is the first word
//                           of the definition ("x : number" binds "x")
//   Value                   a constant of the class, documented as a property
//   Ctor                    the call of the class table, one doc form per documented call
//                           (NewForms: the forms of "new", made with the LuaClass;
//                           Construct: the call and "new" alike)
//   Op                      a metamethod, one doc form per documented operand pair
//   IndexFallback / NewIndexFallback   keys that are no member; documented as the
//                           "__index" / "__newindex" operators
//   Hidden*                 bound without a doc entry (HiddenFn, HiddenProp, HiddenReadonly,
//                           HiddenValue), DocFn / DocProp documented without
//                           a binding: each use says why beside it
//   Base / Inherit          a base class (resolved at lookup) / the base's rows listed in
//                           this record too (bound once, by the base)
// Functions and properties keep their row order in the record (the annotation file's
// order); operators and constructors likewise. Binding order is invisible to scripts.
// A class that one state documents without binding it (Client in the server's state)
// is made with LuaClass<T>::DocOnly: its rows only document. A group of rows kept in
// another file is a function taking the LuaClass&, called where its rows belong.
// LuaTableClass (below) writes a global table of functions documented like a class.

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Script.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace yq {

// The program sides whose states carry a class (its doc record's onServer/onClient).
enum class LuaSides { Server, Client, Both, None };

// The documented part of a row that is a call: parameters and returns as definitions
// ("name : type"), the description, whether it is deprecated.
struct LuaDocForm {
    std::vector<std::string> params;
    std::vector<std::string> returns;
    std::string description;
    bool isDeprecated = false;
};

template <class T>
class LuaClass {
public:
    // Binds the class `name` (marks, "new" from the factories, as CreateYQUsertype) and
    // starts its record.
    template <class... F>
    LuaClass(lua_State* L, const char* name, LuaSides sides, F&&... newFactories)
        : L_(L), ut_(std::in_place, CreateYQUsertype<T>(L, name, YQLuaTypeId<T>(), std::forward<F>(newFactories)...)),
          doc_(name, OnServer(sides), OnClient(sides), false) {}
    // Adopts a class made without a registered type (the binding layer's own tests and
    // benchmarks).
    LuaClass(lua::Usertype<T> made, const char* name, LuaSides sides)
        : L_(made.State()), ut_(std::in_place, std::move(made)), doc_(name, OnServer(sides), OnClient(sides), false) {}
    // Documents the class without binding it in this state.
    static LuaClass DocOnly(lua_State* L, const char* name, LuaSides sides) { return LuaClass(DocOnlyTag{}, L, name, sides); }

    // Never copied or moved: the record must be registered exactly once.
    LuaClass(LuaClass&&) = delete;
    LuaClass& operator=(LuaClass&&) = delete;
    // A registration that fails half way (a taken name, a row that throws) drops its
    // record quietly; a forgotten Register() is still the record's fatal error.
    ~LuaClass() {
        if (std::uncaught_exceptions() > unwinding_)
            doc_.registered = true;
    }

    // The name of the record the rows go to (a derived class's while it lists a base's rows).
    const std::string& Name() const { return doc_.name; }
    lua_State* State() const { return L_; }
    // The class being bound, for what no row covers (a hand-made "new"); null when the
    // class is only documented.
    lua::Usertype<T>* Type() { return ut_ ? &*ut_ : nullptr; }

    // ---- functions
    template <class... F>
    LuaClass& Fn(const char* name, LuaDocForm form, F&&... targets) {
        if (ut_)
            ut_->Method(name, std::forward<F>(targets)...);
        return AddFn(name, std::move(form));
    }
    template <class... F>
    LuaClass& StaticFn(const char* name, LuaDocForm form, F&&... targets) {
        if (ut_)
            ut_->Static(name, std::forward<F>(targets)...);
        return AddFn(name, std::move(form));
    }
    // A function documented in several call forms.
    template <class... F>
    LuaClass& FnForms(const char* name, std::vector<LuaDocForm> forms, F&&... targets) {
        if (ut_)
            ut_->Method(name, std::forward<F>(targets)...);
        for (LuaDocForm& f : forms)
            AddFn(name, std::move(f));
        return *this;
    }
    template <class... F>
    LuaClass& StaticFnForms(const char* name, std::vector<LuaDocForm> forms, F&&... targets) {
        if (ut_)
            ut_->Static(name, std::forward<F>(targets)...);
        for (LuaDocForm& f : forms)
            AddFn(name, std::move(f));
        return *this;
    }
    // Documented, not bound (the reason stands beside the row).
    LuaClass& DocFn(const char* name, LuaDocForm form) { return AddFn(name, std::move(form)); }
    // Bound, not documented (the reason stands beside the row).
    template <class... F>
    LuaClass& HiddenFn(const char* name, F&&... targets) {
        if (ut_)
            ut_->Method(name, std::forward<F>(targets)...);
        return *this;
    }

    // ---- properties
    template <class G, class S>
    LuaClass& Prop(const std::string& definition, const std::string& description, G get, S set) {
        if (ut_)
            ut_->Property(LuaDefinitionName(definition).c_str(), std::move(get), std::move(set));
        return AddProp(definition, description);
    }
    template <class G>
    LuaClass& Readonly(const std::string& definition, const std::string& description, G get) {
        if (ut_)
            ut_->Readonly(LuaDefinitionName(definition).c_str(), std::move(get));
        return AddProp(definition, description);
    }
    template <class S>
    LuaClass& Writeonly(const std::string& definition, const std::string& description, S set) {
        if (ut_)
            ut_->Writeonly(LuaDefinitionName(definition).c_str(), std::move(set));
        return AddProp(definition, description);
    }
    template <class G>
    LuaClass& StaticReadonly(const std::string& definition, const std::string& description, G get) {
        if (ut_)
            ut_->StaticReadonly(LuaDefinitionName(definition).c_str(), std::move(get));
        return AddProp(definition, description);
    }
    template <class V>
    LuaClass& Value(const std::string& definition, const std::string& description, V&& value) {
        if (ut_)
            ut_->Value(LuaDefinitionName(definition).c_str(), std::forward<V>(value));
        return AddProp(definition, description);
    }
    LuaClass& DocProp(const std::string& definition, const std::string& description) { return AddProp(definition, description); }
    template <class V>
    LuaClass& HiddenValue(const char* name, V&& value) {
        if (ut_)
            ut_->Value(name, std::forward<V>(value));
        return *this;
    }
    template <class G, class S>
    LuaClass& HiddenProp(const char* name, G get, S set) {
        if (ut_)
            ut_->Property(name, std::move(get), std::move(set));
        return *this;
    }
    template <class G>
    LuaClass& HiddenReadonly(const char* name, G get) {
        if (ut_)
            ut_->Readonly(name, std::move(get));
        return *this;
    }

    // ---- construction and operators
    // The call of the class table; each form is documented under the class's name.
    template <class... F>
    LuaClass& Ctor(std::vector<LuaDocForm> forms, F&&... factories) {
        if (ut_)
            ut_->Ctor(std::forward<F>(factories)...);
        for (LuaDocForm& f : forms)
            doc_.constructors.Add(Entry(doc_.name, std::move(f)));
        return *this;
    }
    // The class call and "new" both take the factories (tried in the order given).
    template <class... F>
    LuaClass& Construct(std::vector<LuaDocForm> forms, F... factories) {
        if (ut_) {
            SetYQNew(*ut_, factories...);
            ut_->Ctor(factories...);
        }
        for (LuaDocForm& f : forms)
            doc_.constructors.Add(Entry(doc_.name, std::move(f)));
        return *this;
    }
    // The documented forms of "new", whose factories the LuaClass was made with.
    LuaClass& NewForms(std::vector<LuaDocForm> forms) {
        for (LuaDocForm& f : forms)
            doc_.constructors.Add(Entry(doc_.name, std::move(f)));
        return *this;
    }
    template <class... F>
    LuaClass& Op(const char* name, std::vector<LuaDocForm> forms, F&&... overloads) {
        if (ut_)
            ut_->Meta(name, std::forward<F>(overloads)...);
        return AddOps(name, std::move(forms));
    }
    template <class F>
    LuaClass& IndexFallback(std::vector<LuaDocForm> forms, F&& f) {
        if (ut_)
            ut_->IndexFallback(std::forward<F>(f));
        return AddOps("__index", std::move(forms));
    }
    template <class F>
    LuaClass& NewIndexFallback(std::vector<LuaDocForm> forms, F&& f) {
        if (ut_)
            ut_->NewIndexFallback(std::forward<F>(f));
        return AddOps("__newindex", std::move(forms));
    }

    template <class B>
    LuaClass& Base() {
        if (ut_)
            ut_->template Base<B>();
        return *this;
    }
    // Lists in this record the rows of base class B, which binds them: they serve this
    // class through Base<B>. The base's rows run documenting only.
    template <class B>
    LuaClass& Inherit(void (*rows)(LuaClass<B>&)) {
        LuaClass<B> base(typename LuaClass<B>::DocOnlyTag{}, L_, doc_.name.c_str(), LuaSides::None);
        rows(base);
        doc_.properties.Append(base.doc_.properties);
        doc_.functions.Append(base.doc_.functions);
        doc_.operators.Append(base.doc_.operators);
        base.doc_.registered = true; // only borrowed from: never a record of its own
        return *this;
    }

    // The record's last step; the record is kept in the process-wide list.
    void Register() { doc_.Register(L_); }

private:
    template <class>
    friend class LuaClass;
    struct DocOnlyTag {};
    LuaClass(DocOnlyTag, lua_State* L, const char* name, LuaSides sides)
        : L_(L), doc_(name, OnServer(sides), OnClient(sides), false) {}

    static bool OnServer(LuaSides s) { return s == LuaSides::Server || s == LuaSides::Both; }
    static bool OnClient(LuaSides s) { return s == LuaSides::Client || s == LuaSides::Both; }
    static LuaDocFunction Entry(const std::string& name, LuaDocForm&& f) {
        return {name, std::move(f.params), std::move(f.returns), std::move(f.description), f.isDeprecated};
    }
    LuaClass& AddFn(const char* name, LuaDocForm&& form) {
        doc_.functions.Add(Entry(name, std::move(form)));
        return *this;
    }
    LuaClass& AddProp(const std::string& definition, const std::string& description) {
        doc_.properties.Add({definition, description});
        return *this;
    }
    LuaClass& AddOps(const char* name, std::vector<LuaDocForm>&& forms) {
        for (LuaDocForm& f : forms)
            doc_.operators.Add(Entry(name, std::move(f)));
        return *this;
    }

    lua_State* L_;
    std::optional<lua::Usertype<T>> ut_;
    LuaDocClass doc_;
    int unwinding_ = std::uncaught_exceptions();
};

// A global table of functions documented like a class (Random): the same rows, each
// naming its function once. Register() sets the global and hands the record on.
class LuaTableClass {
public:
    LuaTableClass(lua_State* L, const char* name, LuaSides sides)
        : L_(L), name_(name), doc_(name, sides == LuaSides::Server || sides == LuaSides::Both,
                                   sides == LuaSides::Client || sides == LuaSides::Both, false) {
        lua::EnsureStack(L, 4);
        lua_createtable(L, 0, 8);
    }
    LuaTableClass(LuaTableClass&&) = delete;
    LuaTableClass& operator=(LuaTableClass&&) = delete;
    ~LuaTableClass() {
        if (std::uncaught_exceptions() > unwinding_)
            doc_.registered = true;
    }

    // A function of the table (overloads tried in the order given).
    template <class... F>
    LuaTableClass& Fn(const char* name, LuaDocForm form, F&&... targets) {
        lua::SetFieldFunction(L_, -1, name, std::forward<F>(targets)...);
        doc_.functions.Add(
            {name, std::move(form.params), std::move(form.returns), std::move(form.description), form.isDeprecated});
        return *this;
    }
    void Register() {
        lua_setglobal(L_, name_.c_str());
        doc_.Register(L_);
    }

private:
    lua_State* L_;
    std::string name_;
    LuaDocClass doc_;
    int unwinding_ = std::uncaught_exceptions();
};

} // namespace yq
