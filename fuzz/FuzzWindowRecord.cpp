// Fuzz target: the window record a clone goes through, read from untrusted bytes into
// a window of a UI, through the program's own type registration (the children are
// created by type). A record that reads writes, and what it writes reads back into a
// fresh window and writes the same bytes again.

#include "Core/XFile.h"
#include "MUI/UITypes.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;

// The bytes a window writes after reading `bytes`; false when they do not read.
bool ReadAndWrite(ui::UI& ui, const std::string& bytes, std::string& out) {
    std::shared_ptr<ui::Window> w = ui.CreateWindow("fuzz");
    if (!w)
        return false;
    bool ok = true;
    try {
        XFile in(bytes);
        w->Load(in);
        XFile written;
        w->Save(written);
        out = written.Data();
    } catch (const std::runtime_error&) {
        ok = false;
    }
    ui.DestroyWindow(w);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    ui::UI ui;
    std::string first;
    if (!ReadAndWrite(ui, std::string(reinterpret_cast<const char*>(data), size), first))
        return 0;
    // A written -0 reads back as 0: compare from the second round on.
    std::string second, third;
    if (!ReadAndWrite(ui, first, second) || !ReadAndWrite(ui, second, third) || second != third)
        std::abort();
    ui.Shutdown();
    return 0;
}
