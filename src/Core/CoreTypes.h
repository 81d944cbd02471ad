#pragma once
// The engine core's own registered types: their native type ids for YQAny's typed
// access, and RegisterCoreTypes, which fills their type records (storage kind and
// operation slots) during start-up type registration.
//
// Binary forms are the values' memory images in declaration order (little-endian, no
// gaps), except the Guid (second word first) and the boolean vectors (one 0/1 byte
// per component, any non-zero byte reads as true). XNode forms: scalars and text in
// the node's own value, records as one child per component, sequences as children "v".

#include "Core/YQAny.h"

#include <cstdint>
#include <vector>

namespace yq {

template <class T> struct TVector2;
template <class T> struct TVector3;
template <class T> struct TVector4;
template <class T> struct TMatrix3;
template <class T> struct TMatrix3x4;
template <class T> struct TMatrix4;
template <class T> struct TQuaternion;
template <class T> struct TRect;
template <class T> struct TRange;
struct Colorf;
struct Colori;
struct ColorHSL;
struct Guid;
class CommandLine;
class ConfigMapBasic;
class Asset;
class Input;
class Gamepad;
class Image;
class AssetList;

YQ_NATIVE_TYPE(Colori, 100);
YQ_NATIVE_TYPE(Colorf, 101);
YQ_NATIVE_TYPE(ColorHSL, 102);
YQ_NATIVE_TYPE(TVector2<int32_t>, 103);
YQ_NATIVE_TYPE(TVector2<uint32_t>, 104);
YQ_NATIVE_TYPE(TVector2<float>, 105);
YQ_NATIVE_TYPE(TVector2<double>, 106);
YQ_NATIVE_TYPE(TVector3<int32_t>, 107);
YQ_NATIVE_TYPE(TVector3<uint32_t>, 108);
YQ_NATIVE_TYPE(TVector3<float>, 109);
YQ_NATIVE_TYPE(TVector3<double>, 110);
YQ_NATIVE_TYPE(TVector4<int32_t>, 111);
YQ_NATIVE_TYPE(TVector4<uint32_t>, 112);
YQ_NATIVE_TYPE(TVector4<float>, 113);
YQ_NATIVE_TYPE(TVector4<double>, 114);
YQ_NATIVE_TYPE(TRect<int32_t>, 115);
YQ_NATIVE_TYPE(TRect<float>, 116);
YQ_NATIVE_TYPE(TRange<int64_t>, 117);
YQ_NATIVE_TYPE(TRange<float>, 118);
YQ_NATIVE_TYPE(Asset, 119);
YQ_NATIVE_TYPE(Guid, 120);
YQ_NATIVE_TYPE(CommandLine, 121);
YQ_NATIVE_TYPE(TMatrix3<float>, 122);
YQ_NATIVE_TYPE(TMatrix4<float>, 123);
YQ_NATIVE_TYPE(TQuaternion<float>, 124);
YQ_NATIVE_TYPE(Input, 125);
YQ_NATIVE_TYPE(Gamepad, 126);
YQ_NATIVE_TYPE(ConfigMapBasic, 127);
YQ_NATIVE_TYPE(Image, 130);
YQ_NATIVE_TYPE(std::vector<TVector4<float>>, 138);
YQ_NATIVE_TYPE(std::vector<TVector4<int32_t>>, 139);
YQ_NATIVE_TYPE(std::vector<uint32_t>, 140);
YQ_NATIVE_TYPE(TMatrix3x4<float>, 143);
YQ_NATIVE_TYPE(TMatrix3<double>, 144);
YQ_NATIVE_TYPE(TMatrix4<double>, 145);
YQ_NATIVE_TYPE(TMatrix3x4<double>, 146);
YQ_NATIVE_TYPE(TVector2<bool>, 147);
YQ_NATIVE_TYPE(TVector3<bool>, 148);
YQ_NATIVE_TYPE(TVector4<bool>, 149);
YQ_NATIVE_TYPE(AssetList, 150);

// Registers the core types whose classes exist in this build (scalars and text,
// vectors, colours, rectangles, ranges, matrices, quaternion, Guid, the three plain vector containers,
// asset, command line, input, gamepad, the config map and the image), then the core enums. Runs once, after YQTypeBuildNameMaps; a second run throws from
// YQTypeRegType.
void RegisterCoreTypes();

} // namespace yq
