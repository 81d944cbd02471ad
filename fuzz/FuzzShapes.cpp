// Fuzz target: the six shape readers over raw bytes inside a YQAny stream, on the
// program's own type registration. Each input either reads or is refused with its
// error; what reads writes the same number of bytes again, and its geometry (text
// form, bounds, validation, face polygons) runs on whatever floats it holds.

#include "Core/XFile.h"
#include "Core/YQAny.h"
#include "Scene/PolyhedronBuilder.h"
#include "Scene/Shape.h"
#include "Studio/App/RegisterTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace {

using namespace yq;

void Exercise(const scene::Shape& shape) {
    (void)scene::ShapeText(shape);
    (void)shape.GetPaddedBounds();
    (void)shape.GetBounds(1.0f);
    if (shape.GetType() == scene::PolyhedronShape::kTypeId) {
        const auto& p = static_cast<const scene::PolyhedronShape&>(shape);
        if (p.sides.size() <= 64)
            (void)p.IsValid();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (studio::RegisterTypes(), true);
    (void)ready;
    if (size == 0) return 0;
    XFile in;
    in.Save<uint16_t>(static_cast<uint16_t>(715 + data[0] % 6));
    in.SaveBytes(data + 1, size - 1);
    YQAny value;
    try {
        value.XFileRead(in);
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (!value.HasValue()) __builtin_trap();
    const auto* held = static_cast<const std::shared_ptr<void>*>(value.GetHeapPtr());
    Exercise(*static_cast<const scene::Shape*>(held->get()));
    XFile once;
    value.XFileWrite(once);
    YQAny again;
    again.XFileRead(once); // what was read is readable: a throw here is a finding
    XFile twice;
    again.XFileWrite(twice);
    if (once.Data() != twice.Data()) __builtin_trap();
    return 0;
}
