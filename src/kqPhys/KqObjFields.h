#pragma once
// The fields of a scene object that the pair walk's broad phase reads (its flags,
// position, radius, class and kinetic record pointer) are written only through the
// writers below, each of which moves the process-wide KqObjFieldsRevision. Code that
// copied those fields (the cells' snapshot) trusts its copies while the revision
// stands and reads the objects again once it has moved. Reads cost what a plain field
// costs; a write costs a relaxed load and store of the count besides. Two threads
// writing at once may move the count by one between them, which still tells a reader
// it moved; a reader and a writer of the same object at once race on the object anyway.

#include <atomic>
#include <cstddef>
#include <cstdint>

inline std::atomic<std::uint64_t> g_kqObjFieldsRevision{1};

inline std::uint64_t KqObjFieldsRevision() noexcept { return g_kqObjFieldsRevision.load(std::memory_order_relaxed); }
inline void AdvanceKqObjFields() noexcept {
    g_kqObjFieldsRevision.store(g_kqObjFieldsRevision.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// One field: read as a T, every assignment (whole or compound) moves the revision.
template <class T>
class KqObjField {
public:
    KqObjField() = default;
    KqObjField(T v) noexcept : v_(v) {}  // the field's initial value
    KqObjField(const KqObjField&) = default;
    KqObjField& operator=(const KqObjField& o) noexcept { return *this = o.v_; }

    operator T() const noexcept { return v_; }
    T Get() const noexcept { return v_; }
    T operator->() const noexcept { return v_; }  // pointer fields only

    KqObjField& operator=(T v) noexcept {
        v_ = v;
        AdvanceKqObjFields();
        return *this;
    }
    KqObjField& operator|=(T m) noexcept { return *this = T(v_ | m); }
    KqObjField& operator&=(T m) noexcept { return *this = T(v_ & m); }
    KqObjField& operator^=(T m) noexcept { return *this = T(v_ ^ m); }
    KqObjField& operator+=(T m) noexcept { return *this = T(v_ + m); }
    KqObjField& operator-=(T m) noexcept { return *this = T(v_ - m); }

private:
    T v_{};
};

// Three integer coordinates: read as an array, each element written through a proxy
// that moves the revision.
class KqObjPoint {
public:
    class Ref {
    public:
        explicit Ref(std::int32_t& v) noexcept : v_(v) {}
        Ref(const Ref&) = default;
        operator std::int32_t() const noexcept { return v_; }
        std::int32_t operator=(std::int32_t v) noexcept {
            v_ = v;
            AdvanceKqObjFields();
            return v;
        }
        std::int32_t operator=(const Ref& o) noexcept { return *this = std::int32_t(o); }
        std::int32_t operator+=(std::int32_t d) noexcept { return *this = std::int32_t(v_ + d); }
        std::int32_t operator-=(std::int32_t d) noexcept { return *this = std::int32_t(v_ - d); }

    private:
        std::int32_t& v_;
    };

    operator const std::int32_t*() const noexcept { return v_; }
    const std::int32_t* data() const noexcept { return v_; }
    std::int32_t operator[](std::size_t k) const noexcept { return v_[k]; }
    Ref operator[](std::size_t k) noexcept { return Ref(v_[k]); }
    void Set(const std::int32_t p[3]) noexcept {
        v_[0] = p[0];
        v_[1] = p[1];
        v_[2] = p[2];
        AdvanceKqObjFields();
    }

private:
    std::int32_t v_[3] = {0, 0, 0};
};
