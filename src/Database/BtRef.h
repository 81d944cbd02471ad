#pragma once
// BT handles and iterators: how everything outside the BT storage reaches BTs.
// ReadBtRef and BtRef stand on one BT position of one level and own a storage
// cursor; ReadBtIterator and BtIterator walk the BTs of a level (all of them, or those
// overlapping a box) through the storage's occupancy hierarchy. Read types offer the
// read operations, write types both.

#include "Database/Private/BtStorage/BtStorage.h"

#include <memory>
#include <vector>

namespace yq::database {

class ReadBt {
public:
    virtual ~ReadBt() = default;
    virtual bool Exists() = 0;
    virtual bool IsBlockOne() = 0;
    virtual bool IsBlockZero() = 0;
    virtual const std::uint8_t* GetReadData() = 0;
    virtual std::uint8_t GetValue() = 0;
    virtual bool HasBlockOrChildren(bool childrenOnly) = 0;
    virtual std::uint32_t GetBlockIndex() = 0;
    virtual bool InSharedStore() = 0;
};

class WriteBt : public virtual ReadBt {
public:
    virtual std::uint8_t* GetWriteData(bool* created) = 0;
    std::uint8_t* GetWriteData() { return GetWriteData(nullptr); }
    virtual void Remove() = 0;
    virtual void SetValue(std::uint8_t value) = 0;
    virtual void SetBlockIndex(std::uint32_t index, bool replace, bool* created) = 0;
};

// Forwarding of the read operations to a cursor (null: an empty handle).
#define YQ_BT_READ_FORWARDS(CURSOR)                                                      \
    bool Exists() override { return CURSOR && CURSOR->Exists(); }                        \
    bool IsBlockOne() override { return CURSOR->IsBlockOne(); }                          \
    bool IsBlockZero() override { return CURSOR->IsBlockZero(); }                        \
    const std::uint8_t* GetReadData() override { return CURSOR->GetReadData(); }         \
    std::uint8_t GetValue() override { return CURSOR->GetValue(); }                      \
    bool HasBlockOrChildren(bool c) override { return CURSOR->HasBlockOrChildren(c); }   \
    std::uint32_t GetBlockIndex() override { return CURSOR->GetBlockIndex(); }           \
    bool InSharedStore() override { return CURSOR->InSharedStore(); }

#define YQ_BT_WRITE_FORWARDS(CURSOR)                                                     \
    using WriteBt::GetWriteData;                                                         \
    std::uint8_t* GetWriteData(bool* created) override {                                 \
        bool c = false;                                                                  \
        std::uint8_t* d = CURSOR->GetWriteData(c);                                       \
        if (created) *created = c;                                                       \
        return d;                                                                        \
    }                                                                                    \
    void Remove() override { CURSOR->Remove(); }                                         \
    void SetValue(std::uint8_t v) override { CURSOR->SetValue(v); }                      \
    void SetBlockIndex(std::uint32_t i, bool replace, bool* created) override {          \
        bool a = false;                                                                  \
        CURSOR->SetBlockIndex(i, replace, a);                                            \
        if (created) *created = a;                                                       \
    }

class ReadBtRef final : public ReadBt {
public:
    ReadBtRef() = default;
    explicit ReadBtRef(std::unique_ptr<IBtCursor> cursor) : cursor(std::move(cursor)) {}
    ReadBtRef(ReadBtRef&&) noexcept = default;
    ReadBtRef& operator=(ReadBtRef&&) noexcept = default;

    YQ_BT_READ_FORWARDS(cursor)
    void MoveTo(const Vec3i& position) { cursor->MoveTo(position); }
    bool IsNull() const { return cursor == nullptr; }

private:
    std::unique_ptr<IBtCursor> cursor;
};

class BtRef final : public WriteBt {
public:
    BtRef() = default;
    explicit BtRef(std::unique_ptr<IBtCursor> cursor) : cursor(std::move(cursor)) {}
    BtRef(BtRef&&) noexcept = default;
    BtRef& operator=(BtRef&&) noexcept = default;

    YQ_BT_READ_FORWARDS(cursor)
    YQ_BT_WRITE_FORWARDS(cursor)
    void MoveTo(const Vec3i& position) { cursor->MoveTo(position); }
    bool IsNull() const { return cursor == nullptr; }
    // See IBtCursor::BeginBulkWrites.
    void BeginBulkWrites() { cursor->BeginBulkWrites(); }
    // See IBtCursor::WriteNodeBts.
    bool WriteNodeBts(const Vec3i& nodePosition, std::uint64_t children, IBtCursor::NodeWrite write, void* context,
                      std::uint64_t valueMask, const std::uint8_t* values) {
        return cursor->WriteNodeBts(nodePosition, children, write, context, valueMask, values);
    }

private:
    std::unique_ptr<IBtCursor> cursor;
};

// The depth-first walk over the occupancy hierarchy behind both iterators.
class BtIteratorImplementation {
public:
    // A walk over every BT of a level.
    BtIteratorImplementation(IBtStorage* storage, std::int32_t lodLevel, bool finerContent);
    virtual ~BtIteratorImplementation() = default;
    // Whether the subtree of a node is walked at all.
    virtual bool ShouldVisit(std::int32_t level, const Vec3i& position) { return true; }

    void Next();
    bool IsAtBt() const { return stack.size() == handles.size(); }
    Vec3i GetPosition() const { return stack.back().position; }
    BtRef& Current() { return handles.back(); }

    // Full or box walks standing on their first BT. The box is in BT positions of
    // the level, maximum exclusive.
    static std::unique_ptr<BtIteratorImplementation> MakeFull(IBtStorage* storage, std::int32_t lodLevel,
                                                              bool finerContent);
    static std::unique_ptr<BtIteratorImplementation> MakeBox(IBtStorage* storage, std::int32_t lodLevel,
                                                             const Box3i& box, bool finerContent);

private:
    struct Entry {
        Vec3i position;
        std::int32_t taken = 0;
    };
    bool AdvanceRoot();

    IBtStorage* storage;
    bool finerContent;
    std::vector<Entry> stack;
    std::vector<BtRef> handles; // handle i serves stack depth i (level count - 1 - i)
    Vec3i root;
    bool done = false;
    std::int32_t lodLevel;
    std::int32_t levelCount;
};

class ReadBtIterator final : public ReadBt {
public:
    ReadBtIterator() = default;
    explicit ReadBtIterator(std::unique_ptr<BtIteratorImplementation> impl) : impl(std::move(impl)) {}
    ReadBtIterator(ReadBtIterator&&) noexcept = default;
    ReadBtIterator& operator=(ReadBtIterator&&) noexcept = default;

    YQ_BT_READ_FORWARDS(Cur())
    ReadBtIterator& Next() {
        impl->Next();
        return *this;
    }
    bool IsValid() const { return impl && impl->IsAtBt(); }
    Vec3i GetBtPos() const { return impl->GetPosition(); }

private:
    BtRef* Cur() { return impl ? &impl->Current() : nullptr; }
    std::unique_ptr<BtIteratorImplementation> impl;
};

class BtIterator final : public WriteBt {
public:
    explicit BtIterator(std::unique_ptr<BtIteratorImplementation> impl) : impl(std::move(impl)) {}
    BtIterator(BtIterator&&) noexcept = default;

    YQ_BT_READ_FORWARDS(Cur())
    using WriteBt::GetWriteData;
    std::uint8_t* GetWriteData(bool* created) override { return Cur()->GetWriteData(created); }
    void Remove() override { Cur()->Remove(); }
    void SetValue(std::uint8_t v) override { Cur()->SetValue(v); }
    void SetBlockIndex(std::uint32_t i, bool replace, bool* created) override { Cur()->SetBlockIndex(i, replace, created); }
    BtIterator& Next() {
        impl->Next();
        return *this;
    }
    bool IsValid() const { return impl && impl->IsAtBt(); }
    Vec3i GetBtPos() const { return impl->GetPosition(); }

private:
    BtRef* Cur() { return impl ? &impl->Current() : nullptr; }
    std::unique_ptr<BtIteratorImplementation> impl;
};

#undef YQ_BT_READ_FORWARDS
#undef YQ_BT_WRITE_FORWARDS

} // namespace yq::database
