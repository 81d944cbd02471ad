#pragma once
// The server halves of one client's remote windows. A remote window's Lua file runs a
// second time in the server's Lua state; its table gets "SvStart" once, "Update" every
// tick while the client shows the window, and the calls the client sends by name. The
// table calls the client back through its "RPC" function; those calls queue here until
// the client's next message is built.
//
// Everything here is reachable by a client, so the half is careful about what a client
// may name: it opens only the tessary's LuaFile assets that declare windows and whose
// table asks for a server half ("serverRpc" = true), it calls only the table's own
// functions (never its life cycle, its metamethods or a global), and it drops a call
// whose argument bytes do not read instead of failing the message. A client chooses the
// window ids, so the windows kept, the refused ids remembered and the calls queued per
// client are bounded.

#include "Core/Asset/AssetLink.h"
#include "Core/Guid.h"
#include "Core/Script/LuaRef.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace yq {
class LuaState;
}

namespace yq::studio {

class MUIServerContext {
public:
    static constexpr std::size_t kMaxWindows = 256;
    // Ids whose open was refused, remembered so that their calls are dropped quietly
    // instead of asking the client to reopen them again and again.
    static constexpr std::size_t kMaxRefusedIds = 256;
    // Calls the server halves may queue for one client between two messages.
    static constexpr std::size_t kMaxOutgoing = 65536;

    // One client's window records cost the server frame a bounded share. A message
    // carries at most kMaxCallsPerMessage calls (the client's own queue holds 4,096);
    // calls past it are refused. Each frame runs at most kMaxCallsPerFrame of a
    // client's calls and opens, and stops early once they took kCallSecondsPerFrame;
    // the rest wait, in order, for later frames, at most kMaxWaitingRecords of them.
    // So every client gets the same share, and a flood of one client leaves the
    // frame about 2 ms of its work.
    static constexpr std::size_t kMaxCallsPerMessage = 4096;
    static constexpr std::size_t kMaxCallsPerFrame = 256;
    static constexpr double kCallSecondsPerFrame = 0.002;
    static constexpr std::size_t kMaxWaitingRecords = 8192;

    // A window record of a client's message other than a call, run now or in a later
    // frame (calls come through ReceiveCall).
    struct WindowRecord {
        enum class Kind : std::uint8_t { Open, Close, Visible };
        Kind kind = Kind::Open;
        Guid window;
        AssetLink script;   // Open
        bool visible = true; // Visible
    };

    struct OutgoingRpc {
        Guid window;
        std::string function;
        std::string arguments;
    };
    // Names a half keeps as the state's strings, so that looking a function up makes
    // nothing (see ReceiveRpc): at most this many call names a window, each at most
    // kMaxKeptNameBytes long.
    static constexpr std::size_t kMaxKeptNames = 8;
    static constexpr std::size_t kMaxKeptNameBytes = 64;
    struct KeptName {
        std::string bytes; // checked byte for byte before the string is used
        lua::LuaRef key;
    };
    struct WindowHalf {
        AssetLink script;
        lua::LuaRef table; // what the window's Lua file returned: a table or a userdata
        bool visible = true;
        lua::LuaRef indexKey;  // "__index"
        lua::LuaRef updateKey; // "Update"
        std::vector<KeptName> names;
        std::size_t nextName = 0; // the kept name replaced next once all are taken
    };

    MUIServerContext();
    ~MUIServerContext();
    MUIServerContext(const MUIServerContext&) = delete;
    MUIServerContext& operator=(const MUIServerContext&) = delete;

    void Bind(LuaState* state) { luaState_ = state; }
    void SetClientId(std::uint64_t id) { clientId_ = id; }
    // Runs the window's Lua file and its "SvStart". False when the window was not opened
    // (a zero id, no Lua state, too many windows, or a refused or failing script).
    bool OpenWindow(const Guid& id, const AssetLink& script);
    void CloseWindow(const Guid& id);
    void SetWindowVisible(const Guid& id, bool visible);
    // Calls the named function of the window's table with the arguments and the client's
    // id. False only when the window is unknown (the client then resyncs); calls that are
    // refused or malformed are dropped with a warning.
    bool ReceiveRpc(const Guid& window, std::string_view function, std::string_view arguments,
                    std::uint64_t clientId);
    // Runs the record now when nothing of this client waits and the frame's share is
    // not spent, else keeps it for a later frame. False when it had to wait and the
    // waiting records are at their bound: the record is dropped. `resync` is set when a
    // call named an unknown window.
    bool Receive(WindowRecord record, std::uint64_t clientId, bool& resync);
    // The same for a call, its name and argument bytes seen where they lie in the
    // message: run from there, or, when it has to wait, copied once into this client's
    // waiting bytes, from which it runs in its frame.
    bool ReceiveCall(const Guid& window, std::string_view function, std::string_view arguments,
                     std::uint64_t clientId, bool& resync);
    // Runs waiting records within what is left of this frame's share, then starts the
    // share of the next frame.
    void RunWaiting(std::uint64_t clientId, bool& resync);
    // Between these two, the records Receive runs are one walk: each one's time is
    // taken from the end of the one before (one clock read a record, not two). A
    // receiver brackets a run of consecutive call chunks with them (what lies between
    // two calls, the next chunk's reading, is this client's cost as well); any other
    // work between records must end the walk first. BeginRecords in a walk does nothing.
    void BeginRecords();
    void EndRecords();
    // Ends the walk when it goes out of scope (an exception included).
    struct RecordWalkEnd {
        explicit RecordWalkEnd(MUIServerContext& c) : context(c) {}
        ~RecordWalkEnd() { context.EndRecords(); }
        RecordWalkEnd(const RecordWalkEnd&) = delete;
        RecordWalkEnd& operator=(const RecordWalkEnd&) = delete;
        MUIServerContext& context;
    };
    std::size_t GetWaitingCount() const { return waiting_.size() - waitingHead_; }
    // False when the queue is full.
    bool QueueRpc(const Guid& window, std::string function, std::string arguments);
    std::vector<OutgoingRpc> TakeOutgoingRpcs();
    // One server tick: "Update"(table, dt) of every shown window, timed.
    void Update(double dt);
    void Reset();

    const WindowHalf* FindWindow(const Guid& id) const;
    std::size_t GetWindowCount() const { return windows_.size(); }
    bool IsRefused(const Guid& id) const { return refused_.count(id) != 0; }

    // Names a client may not call: the life cycle, the fields the server sets and
    // metamethods.
    static bool IsReservedFunctionName(std::string_view name);
    // Seconds of the window's last server "Update"; 0 when it has none. Shared by every
    // context of the process.
    static double GetWindowUpdateTime(const Guid& id);

private:
    void Refuse(const Guid& id);
    bool FrameShareLeft() const;
    void Run(WindowRecord& record, std::uint64_t clientId, bool& resync);
    void RunCall(const Guid& window, std::string_view function, std::string_view arguments,
                 std::uint64_t clientId, bool& resync);
    // Counts a record run from `start` to now against the frame's share.
    void Charge(std::chrono::steady_clock::time_point start);
    std::chrono::steady_clock::time_point RecordStart() const;
    // Gives back what the records run so far took of the waiting buffers.
    void CompactWaiting();
    void Drop(WindowHalf& half);
    void DropRef(lua::LuaRef& ref);
    // The kept key of a call name, or null.
    const lua::LuaRef* KeptKey(const WindowHalf& half, std::string_view function) const;
    // Makes the keys of "__index", "Update" and the name (when short enough), in a
    // protected run; a failure only leaves them unmade.
    void KeepKeys(const Guid& window, std::string_view function);
    // Pushes the half's table and the value of its own field under the kept key (nil
    // when not found) without making anything: false, with nothing pushed, when the
    // keys it needs are not kept.
    bool PushKeptField(WindowHalf& half, const lua::LuaRef& key);

    LuaState* luaState_ = nullptr;
    std::uint64_t clientId_ = 0;
    std::uint64_t serial_ = 0; // how the tables' "RPC" functions find this context
    std::map<Guid, WindowHalf> windows_;
    std::set<Guid> refused_;
    std::vector<OutgoingRpc> outgoing_;
    // The records waiting for later frames, in order, from waitingHead_ on. A call's
    // name and argument bytes lie end to end in waitingBytes_ (one buffer a client,
    // its room kept from frame to frame); the other records wait in waitingRecords_.
    struct Waiting {
        Guid window;
        std::size_t at = 0; // a call's name in waitingBytes_, its arguments after it
        std::uint32_t nameBytes = 0;
        std::uint32_t argumentBytes = 0;
        bool call = true;
    };
    std::vector<Waiting> waiting_;
    std::size_t waitingHead_ = 0;
    std::string waitingBytes_;
    std::deque<WindowRecord> waitingRecords_;
    std::size_t frameCalls_ = 0;
    double frameSeconds_ = 0;
    bool chained_ = false; // inside BeginRecords / EndRecords
    std::chrono::steady_clock::time_point chainClock_{};
};

} // namespace yq::studio
