/*
 * Turns an SDL event into a record that owns its texts and back again, and recognises drop events
 * and the full-screen keys. Assign picks the pointer members by event type, copies their texts and
 * nulls them in the stored event. ToEvent makes the same choice to aim them at the record's
 * strings, so the two branch lists must stay in step. The self-tests run small fixed cases through
 * the record and the queue and fold the results into one bool.
 */
#include "Studio/App/PlatformQueue.h"

#include "Studio/App/PlatformRequests.h"

#include <cstring>

namespace yq::studio {

namespace {

// Copies a zero-terminated text of fewer than kMaxPlatformEventText bytes; a null
// pointer is an empty text.
bool TakeText(const char* p, std::string& out) {
    // `out` stays untouched; it is already empty because Assign clears both strings first.
    if (p == nullptr)
        return true;
    // The scan stops at the limit, so a text without a terminator is read no further. 65535 bytes
    // are accepted; a result of 65536 means no zero was found and the text is refused.
    const std::size_t n = strnlen(p, kMaxPlatformEventText);
    if (n >= kMaxPlatformEventText)
        return false;
    out.assign(p, n);
    return true;
}

} // namespace

// The drop events, position included (0x1004, which SDL2 never raises).
bool IsDropEventType(std::uint32_t type) { return type >= sdl::EVENT_DROP_FILE && type <= 0x1004; }

bool IsFullScreenToggleKey(const sdl::Event& e) {
    if (e.type != sdl::EVENT_KEY_DOWN)
        return false;
    // The mask test ignores other modifiers, so Ctrl+Alt+Enter matches too, and F11 matches with
    // any modifier.
    return (e.key.key == sdl::KEY_RETURN && (e.key.mod & sdl::KMOD_ALT) != 0) || e.key.key == sdl::KEY_F11;
}

bool PlatformEvent::Assign(const sdl::Event& e, bool universalLink) {
    text.clear();
    source.clear();
    event = e;
    isUniversalLink = universalLink;
    bool ok = true;
    // The flag is tested before the type because a universal link carries its text in user.data1,
    // which the type alone does not tell.
    if (universalLink) {
        ok = TakeText(static_cast<const char*>(e.user.data1), text);
        event.user.data1 = nullptr;
    } else if (e.type == sdl::EVENT_TEXT_EDITING) {
        ok = TakeText(e.edit.text, text);
        event.edit.text = nullptr;
    } else if (e.type == sdl::EVENT_TEXT_INPUT) {
        ok = TakeText(e.text.text, text);
        event.text.text = nullptr;
    } else if (IsDropEventType(e.type)) {
        // When the data is too long the source is not read at all, but both pointers are still
        // cleared below.
        ok = TakeText(e.drop.data, text) && TakeText(e.drop.source, source);
        event.drop.data = nullptr;
        event.drop.source = nullptr;
    }
    // A drop may have copied its data before its source failed; clearing both leaves no
    // half-filled record.
    if (!ok) {
        text.clear();
        source.clear();
    }
    return ok;
}

// A pointer that was null in Assign comes back as an empty string, not as null.
sdl::Event PlatformEvent::ToEvent() const {
    sdl::Event e = event;
    if (isUniversalLink)
        e.user.data1 = const_cast<char*>(text.c_str());
    else if (e.type == sdl::EVENT_TEXT_EDITING)
        e.edit.text = text.c_str();
    else if (e.type == sdl::EVENT_TEXT_INPUT)
        e.text.text = text.c_str();
    else if (IsDropEventType(e.type)) {
        e.drop.data = text.c_str();
        e.drop.source = source.c_str();
    }
    return e;
}

bool RunPlatformEventCopySelfTest() {
    bool ok = true;
    char buffer[] = "owned text";
    sdl::Event input = sdl::MakeEvent(sdl::EVENT_TEXT_INPUT);
    input.text.text = buffer;
    PlatformEvent record;
    // `ok` stands last in each condition, so every step still runs after an earlier failure.
    ok = record.Assign(input, false) && ok;
    ok = record.event.text.text == nullptr && ok;
    // Changing the source after the copy shows whether the record still depends on it.
    buffer[0] = 'X';
    BoundedQueue<PlatformEvent> queue(2, BoundedQueue<PlatformEvent>::kUnlimited);
    ok = queue.TryPush(std::move(record), 0) && ok;
    PlatformEvent popped;
    ok = queue.TryPop(popped) && ok;
    ok = popped.text == "owned text" && ok;

    sdl::Event drop = sdl::MakeEvent(sdl::EVENT_DROP_FILE);
    drop.drop.data = buffer;
    drop.drop.source = "test";
    PlatformEvent dropped;
    ok = dropped.Assign(drop, false) && ok;
    ok = dropped.event.drop.data == nullptr && dropped.event.drop.source == nullptr && ok;
    // The buffer already began with 'X' when it was copied, so the record must read "Xwned text"
    // without this 'Q'.
    buffer[1] = 'Q';
    ok = dropped.text == "Xwned text" && dropped.source == "test" && ok;
    return ok;
}

bool RunPlatformQueueSelfTest() {
    bool ok = true;
    {
        BoundedQueue<PlatformRequest> queue(2, BoundedQueue<PlatformRequest>::kUnlimited);
        PlatformRequest r17 = PlatformRequest::Of(PlatformRequestKind::SetVideoMode);
        r17.b = 17;
        PlatformRequest r29 = r17;
        r29.b = 29;
        ok = queue.TryPush(r17, 0) && ok;
        ok = queue.TryPush(r29, 0) && ok;
        // The queue holds two entries at most, so the third push is refused even at cost 0.
        ok = !queue.TryPush(r29, 0) && ok;
        PlatformRequest out;
        ok = queue.TryPop(out) && out.b == 17 && ok;
        ok = queue.TryPop(out) && out.b == 29 && ok;
        queue.Close();
        ok = !queue.TryPush(r29, 0) && ok;
        ok = queue.Size() == 0 && ok;
    }
    {
        BoundedQueue<PlatformRequest> queue(4, 12);
        const PlatformRequest r = PlatformRequest::Of(PlatformRequestKind::ToggleFullScreen);
        ok = queue.TryPush(r, 8) && ok;
        ok = queue.Budget() - queue.BytesInUse() <= 4 && ok;
        // With 8 of 12 bytes used, 4 are left: a cost of 13 is refused, and a cost of 4 fits
        // exactly.
        ok = !queue.TryPush(r, 13) && ok;
        ok = queue.TryPush(r, 4) && queue.BytesInUse() == 12 && ok;
        PlatformRequest out;
        // Popping the first entry gives back its 8 bytes; Close then drops the second with its 4.
        ok = queue.TryPop(out) && queue.BytesInUse() == 4 && ok;
        queue.Close();
        ok = queue.BytesInUse() == 0 && !queue.TryPop(out) && ok;
    }
    return ok;
}

} // namespace yq::studio
