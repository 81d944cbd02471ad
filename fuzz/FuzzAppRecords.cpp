// Fuzz target: the records of the registered types that files and peers hand over, read
// through the program's own type registration: the server object and component
// references in both forms, settings-store values (their stored map), and any value
// whose type id the input names, in the binary form and in the tree form. Each reads
// or is refused with its error; a read settings store or reference writes a record that
// reads back to the same bytes.

#include "Core/ServerRefs.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Scene/ConfigMap.h"
#include "Studio/App/AppTypes.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;

// A value of the given type read through the registry; what reads writes and reads
// back to the same bytes.
void Registry(const uint8_t* data, size_t size, uint16_t type) {
    XFile in(data, size);
    YQAny value;
    try {
        if (!value.XFileReadAs(in, type))
            return;
    } catch (const std::runtime_error&) {
        if (value.HasValue()) __builtin_trap(); // a failed read stores nothing
        return;
    }
    // Values that normalise what they read (a transform's rotation) are compared from
    // the first rewrite on.
    XFile once;
    value.XFileWrite(once);
    YQAny again;
    again.XFileRead(once);
    XFile twice;
    again.XFileWrite(twice);
    YQAny third;
    third.XFileRead(twice);
    XFile thrice;
    third.XFileWrite(thrice);
    if (twice.Data() != thrice.Data()) __builtin_trap();
}

// A stored value whose type id comes from the input, as a settings file or a peer's
// message holds it.
void AnyValue(const uint8_t* data, size_t size) {
    XFile in(data, size);
    YQAny value;
    try {
        value.XFileRead(in);
    } catch (const std::runtime_error&) {
        return;
    }
    XFile out;
    value.XFileWrite(out);
}

// A tree value whose type the document names.
void AnyTree(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    XNode doc;
    if (!doc.LoadXMLFileStr(text, "fuzz.xml")) return;
    XNode* node = doc.GetRoot();
    if (!node) return;
    node->readMode = 1;
    YQAny value;
    value.XSer(*node);
    XNode out;
    out.Clear(false);
    out.readMode = 0;
    value.XSer(out);
}

template <class T>
void Tree(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    XNode doc;
    if (!doc.LoadXMLFileStr(text, "fuzz.xml")) return;
    XNode* node = doc.GetRoot();
    if (!node) return;
    node->readMode = 1;
    T value;
    value.XSer(*node);
    XNode out;
    out.Clear(false);
    out.readMode = 0;
    value.XSer(out);
    out.readMode = 1;
    T again;
    again.XSer(out);
    if (again.id != value.id) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0) return 0;
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 7) {
    case 0: Registry(rest, n, ServerObject::kTypeId); break;
    case 1: Registry(rest, n, ServerComponent::kTypeId); break;
    case 2: Registry(rest, n, 614); break; // the settings store's stored map
    case 3: Tree<ServerObject>(rest, n); break;
    case 4: Tree<ServerComponent>(rest, n); break;
    case 5: AnyValue(rest, n); break;
    case 6: AnyTree(rest, n); break;
    }
    return 0;
}
