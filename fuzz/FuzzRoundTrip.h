#pragma once
// Steps the record fuzz targets share: a binary record read and round-tripped, a value
// read through the program's type registration, and a document parsed for a tree read.
// A record that reads must write a form that reads back to the same bytes; anything
// else that goes wrong is a finding (__builtin_trap), refusals are not.

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"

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
