#pragma once
// Steps the record fuzz targets share: a binary record read and round-tripped, a value
// read through the program's type registration, and a document parsed for a tree read.
// A record that reads must write a form that reads back to the same bytes; anything
// else that goes wrong is a finding (__builtin_trap), refusals are not.

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::fuzz {

// The bytes of a record read from `in` and written again.
template <class T>
std::string Rewrite(XFile& in) {
    T value;
    value.XFileRead(in);  // what was written is readable: a throw here is a finding
    XFile out;
    value.XFileWrite(out);
    return out.Data();
}

// Reads T's binary record; when it reads, its written form must read back and write
// the same bytes. `settle` compares from the second rewrite, for records that
// normalise what they read (a transform's rotation).
template <class T>
void BinaryRoundTrip(const uint8_t* data, size_t size, bool settle = false) {
    XFile in(data, size);
    T value;
    try {
        value.XFileRead(in);
    } catch (const std::runtime_error&) {
        return;
    }
    XFile once;
    value.XFileWrite(once);
    if (settle) once = XFile(Rewrite<T>(once));
    XFile again(once.Data());
    if (Rewrite<T>(again) != once.Data()) __builtin_trap();
}

// Reads a value of a registered type through the registry and writes it again.
inline void RegistryRead(const uint8_t* data, size_t size, uint32_t typeId) {
    XFile in(data, size);
    YQAny value;
    try {
        value.XFileReadAs(in, typeId);
    } catch (const std::runtime_error&) {
        return;
    }
    XFile out;
    value.XFileWrite(out);
}

// Turns a written node tree into one that reads (iterative: the walk stays bounded).
inline void SetReading(XNode& node) { node.SetReadingTree(); }

// The binary form of a value as the registry writes it (type id first).
inline std::string RegistryWritten(const YQAny& v) {
    XFile out;
    v.XFileWrite(out);
    return out.Data();
}

// A value of `type` read through the registry from its record bytes (the type id is
// put in front); what reads must write a record that reads back to the same bytes.
inline void RegistryRoundTrip(uint16_t type, const std::string& body) {
    XFile in;
    in.Save(type);
    in.SaveBytes(body.data(), body.size());
    YQAny v;
    try {
        v.XFileRead(in);
    } catch (const std::runtime_error&) {
        return; // refused whole
    }
    if (v.GetTypeId() != type) __builtin_trap();
    const std::string once = RegistryWritten(v);
    XFile again(once);
    YQAny back;
    back.XFileRead(again);
    if (RegistryWritten(back) != once) __builtin_trap();
    (void)v.GetMemoryUsage();
}

// The value written into a fresh node and read back into a fresh value of its type.
inline void RegistryKeyedCopy(const YQTypeInfo& info, YQAny& from, YQAny& to) {
    XNode out;
    out.Clear(false);
    info.xnodeSer(out, from.ValueLocation());
    SetReading(out);
    to.Init(info.id);
    info.xnodeSer(out, to.ValueLocation());
}

// A value of `type` read through the registry's keyed form from XML or JSON text. Its
// second keyed round changes nothing (the first may turn -0 into 0: both read as zero).
inline void RegistryKeyedRead(uint16_t type, const std::string& text, bool json) {
    XNode doc;
    if (!(json ? doc.LoadJSONFileStr(text, "fuzz.json") : doc.LoadXMLFileStr(text, "fuzz.xml"))) return;
    XNode* node = doc.GetRoot();
    if (node == nullptr) return;
    const YQTypeInfo* info = YQTypeGetInfo(type);
    YQAny v;
    if (info == nullptr || !info->xnodeSer || !v.Init(type)) __builtin_trap();
    info->xnodeSer(*node, v.ValueLocation());
    YQAny back, again;
    RegistryKeyedCopy(*info, v, back);
    RegistryKeyedCopy(*info, back, again);
    if (RegistryWritten(again) != RegistryWritten(back)) __builtin_trap();
}

// Parses the bytes as an XML document; its root, or null when it does not parse.
inline XNode* ParseDocument(XNode& doc, const uint8_t* data, size_t size, const char* fileName = "fuzz.xml") {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!doc.LoadXMLFileStr(text, fileName)) return nullptr;
    return doc.GetRoot();
}

// Reads T's tree form from a document and writes it into a fresh node.
template <class T>
void TreeRead(const uint8_t* data, size_t size) {
    XNode doc;
    XNode* node = ParseDocument(doc, data, size);
    if (!node) return;
    T value;
    value.XSer(*node);
    XNode out;
    out.Clear(false);
    value.XSer(out);
}

}  // namespace yq::fuzz
