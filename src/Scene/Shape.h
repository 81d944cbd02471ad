#pragma once
// Shapes: small geometric values (an oriented box, a sphere, a capsule, a cylinder, a
// polygon and a convex polyhedron given by its bounding planes) that scripts and engine
// code create, keep and pass around. A shape belongs to no scene and has no identity:
// it is a value reached through a shared pointer, so every holder (a Lua variable, a
// YQAny, engine code) sees the changes made through any other; Clone makes an
// independent copy.
//
// Index:
//   Shape, ShapePtr           the abstract base with its five operations
//   BoxShape .. PolyhedronShape   the kinds (type ids 715 to 720), fields and makers
//   operator<<                the one-line text form of each kind (what tostring shows)
//   kMaxShapeElements         the most points or planes a stored or scripted shape holds
//
// Makers test every float of their arguments for NaN ("Shape: NaN in constructor
// arguments"); nothing else is ever refused: setters, editors and the operations accept
// any value. A shape has no lock; only the reference counts are atomic.

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

struct lua_State;

namespace yq {
struct LuaTableArg;
}

namespace yq::scene {

class Shape;
using ShapePtr = std::shared_ptr<Shape>;

using ShapeVec3 = TVector3<float>;
using ShapeQuat = TQuaternion<float>;
using ShapePlane = TVector4<double>;

inline constexpr const char* kShapeNaNError = "Shape: NaN in constructor arguments";
// Points of a polygon or planes of a polyhedron that a record, a table or a script count
// may ask for: far beyond any real shape, small enough that a hostile count cannot make
// the program allocate gigabytes.
inline constexpr std::uint32_t kMaxShapeElements = 1048576;
// The integer scale of the voxel overlap queries (units per unit of length) and the
// margin the padded bounds add on every side.
inline constexpr float kPaddedBoundsScale = 8192.0f;
inline constexpr std::int32_t kPaddedBoundsMargin = 1024;

class Shape {
public:
    virtual ~Shape() = default;
    // The registered type id of the concrete kind (715 to 720).
    virtual std::uint16_t GetType() const = 0;
    // Integer bounds at `scale` integer units per unit of length. Values beyond the
    // 32-bit range saturate; an empty box has its minimum x above its maximum x.
    virtual AABBi GetBounds(float scale) const = 0;
    // The bounds at scale 8192, grown by 1024 on every side unless empty.
    virtual AABBi GetPaddedBounds() const;
    // Transforms the shape in place (the matrix's 16 floats, translation in 12 to 14).
    virtual void ApplyMatrix(const TMatrix4<float>& m) = 0;
    virtual ShapePtr Clone() const = 0;

protected:
    Shape() = default;
    Shape(const Shape&) = default;
    Shape& operator=(const Shape&) = default;
};

class BoxShape final : public Shape {
public:
    static constexpr std::uint16_t kTypeId = 715;

    static std::shared_ptr<BoxShape> Make();
    static std::shared_ptr<BoxShape> Make(const ShapeVec3& pos);
    static std::shared_ptr<BoxShape> Make(const ShapeVec3& pos, const ShapeVec3& size);
    // The rotation comes before the size.
    static std::shared_ptr<BoxShape> Make(const ShapeVec3& pos, const ShapeQuat& rot, const ShapeVec3& size);

    std::uint16_t GetType() const override { return kTypeId; }
    AABBi GetBounds(float scale) const override;
    void ApplyMatrix(const TMatrix4<float>& m) override;
    ShapePtr Clone() const override;

    ShapeVec3 pos{0.0f, 0.0f, 0.0f};  // centre
    ShapeVec3 size{1.0f, 1.0f, 1.0f}; // full edge lengths along the box's own axes
    ShapeQuat rot{};                  // orientation about the centre
};

class SphereShape final : public Shape {
public:
    static constexpr std::uint16_t kTypeId = 716;

    static std::shared_ptr<SphereShape> Make();
    static std::shared_ptr<SphereShape> Make(const ShapeVec3& pos);
    static std::shared_ptr<SphereShape> Make(const ShapeVec3& pos, float radius);

    std::uint16_t GetType() const override { return kTypeId; }
    AABBi GetBounds(float scale) const override;
    void ApplyMatrix(const TMatrix4<float>& m) override;
    ShapePtr Clone() const override;

    ShapeVec3 pos{0.0f, 0.0f, 0.0f};
    float radius = 0.5f;
};

// The two end spheres shared by capsules and cylinders. An absent second radius means
// the first radius at both ends, and stays absent through every transform.
struct ShapeSegment {
    ShapeVec3 pos1{0.0f, 0.0f, 0.0f};
    float radius1 = 0.5f;
    ShapeVec3 pos2{2.0f, 0.0f, 0.0f};
    std::optional<float> radius2;

    float EffectiveRadius2() const { return radius2.value_or(radius1); }
    void SetRadius2(float r) { radius2 = r; }
    AABBi Bounds(float scale) const;
    void Apply(const TMatrix4<float>& m);
};

class CapsuleShape final : public Shape, public ShapeSegment {
public:
    static constexpr std::uint16_t kTypeId = 717;

    static std::shared_ptr<CapsuleShape> Make();
    static std::shared_ptr<CapsuleShape> Make(const ShapeVec3& pos1, const ShapeVec3& pos2);
    static std::shared_ptr<CapsuleShape> Make(const ShapeVec3& pos1, const ShapeVec3& pos2, float radius);
    static std::shared_ptr<CapsuleShape> Make(const ShapeVec3& pos1, const ShapeVec3& pos2, float radius1,
                                              float radius2);

    std::uint16_t GetType() const override { return kTypeId; }
    AABBi GetBounds(float scale) const override { return Bounds(scale); }
    void ApplyMatrix(const TMatrix4<float>& m) override { Apply(m); }
    ShapePtr Clone() const override;

    // Stored for the mesh shape builder, which decides what it means.
    bool useShellPositions = false;
};

class CylinderShape final : public Shape, public ShapeSegment {
public:
    static constexpr std::uint16_t kTypeId = 718;

    static std::shared_ptr<CylinderShape> Make();
    static std::shared_ptr<CylinderShape> Make(const ShapeVec3& pos1, const ShapeVec3& pos2);
    static std::shared_ptr<CylinderShape> Make(const ShapeVec3& pos1, const ShapeVec3& pos2, float radius);
    static std::shared_ptr<CylinderShape> Make(const ShapeVec3& pos1, const ShapeVec3& pos2, float radius1,
                                               float radius2);

    std::uint16_t GetType() const override { return kTypeId; }
    AABBi GetBounds(float scale) const override { return Bounds(scale); }
    void ApplyMatrix(const TMatrix4<float>& m) override { Apply(m); }
    ShapePtr Clone() const override;
};

class PolygonShape final : public Shape {
public:
    static constexpr std::uint16_t kTypeId = 719;

    static std::shared_ptr<PolygonShape> Make();

    std::uint16_t GetType() const override { return kTypeId; }
    AABBi GetBounds(float scale) const override;
    void ApplyMatrix(const TMatrix4<float>& m) override;
    ShapePtr Clone() const override;

    void AddPoint(const ShapeVec3& p) { points.push_back(p); }
    // Lua: replaces the points by the table's Vec3-like sequence; a bad element raises
    // and leaves the points as they were (defined with the Lua bindings).
    void SetPoints(const LuaTableArg& table);

    std::vector<ShapeVec3> points;
};

class PolyhedronShape final : public Shape {
public:
    static constexpr std::uint16_t kTypeId = 720;

    static std::shared_ptr<PolyhedronShape> Make();

    std::uint16_t GetType() const override { return kTypeId; }
    // The box around the face polygons; empty when no plane touches the solid.
    AABBi GetBounds(float scale) const override;
    void ApplyMatrix(const TMatrix4<float>& m) override;
    ShapePtr Clone() const override;

    // Appends the plane through the point with the normal (made unit length; a zero
    // normal gives NaN components, which the validation reports).
    void AddPlane(double px, double py, double pz, double nx, double ny, double nz);
    // The plane at a 0-based index as floats; (0, 0, 0, 0) outside the list.
    TVector4<float> GetSide(std::uint32_t index) const;
    // Replaces the plane at a 0-based index; an index outside the list changes nothing.
    void SetSide(std::uint32_t index, const TVector4<float>& side);
    // Whether the planes enclose a usable solid; the reason goes to `error` when not.
    bool IsValid(std::string* error = nullptr) const;
    // A new polyhedron (default pos) whose planes are these scaled about the origin, then
    // rotated by rot (not normalised), then moved by pos.
    std::shared_ptr<PolyhedronShape> Transform(const ShapeVec3& pos, const ShapeQuat& rot, float scale) const;

    // Lua forms (defined with the Lua bindings): AddPlane reading six numbers with Lua's
    // conversion, IsValid answering (valid, error text or "").
    void LuaAddPlane(lua_State* L);
    std::tuple<bool, std::string> LuaIsValid() const;

    std::vector<ShapePlane> sides; // a, b, c, d: inside where a*x + b*y + c*z + d <= 0
    ShapeVec3 pos{0.0f, 0.0f, 0.0f};
};

std::ostream& operator<<(std::ostream& os, const BoxShape& s);
std::ostream& operator<<(std::ostream& os, const SphereShape& s);
std::ostream& operator<<(std::ostream& os, const CapsuleShape& s);
std::ostream& operator<<(std::ostream& os, const CylinderShape& s);
std::ostream& operator<<(std::ostream& os, const PolygonShape& s);
std::ostream& operator<<(std::ostream& os, const PolyhedronShape& s);
// The text form of whichever kind the shape is.
std::ostream& operator<<(std::ostream& os, const Shape& s);
std::string ShapeText(const Shape& s);

// The rotation matrix of a quaternion, not normalised first, applied to v.
TVector3<double> RotateByQuatMatrix(const ShapeQuat& q, const TVector3<double>& v);

} // namespace yq::scene
