#pragma once
// The ASE scene reader (text files that begin with "*3DSMAX_ASCIIEXPORT"): the block
// schema, one keyword table per block kind, and the list readers, one per list kind,
// which read a list section up to its closing brace into an AseList.
//
//   BuildAseBlockTable(18, options);           // the MESH keywords
//   auto vertices = ReadAseList(6, file);      // after "*MESH_VERTEX_LIST {"
//   if (vertices && vertices->status == AseList::kStatusClosed) ...
//
// Files are outside input: a list grows one record per line actually read, so work
// and memory follow the file, never a count it states.

#include "kqImport3D/AseList.h"
#include "kqImport3D/AseTags.h"

#include <cstdint>
#include <cstdio>
#include <memory>

// XOR over the characters c(i) of the text of c(i) rotated right by i mod 32.
std::uint32_t AseKeywordHash(const char* text);

// A pooled entry with "*" + name, its hash and values, no nested table or reader;
// null when the text cannot be stored or the pool is gone.
AseKeyword* CreateAseKeyword(const char* name, AseValueKind kind, std::uint32_t valueCount, std::uint16_t flag);

// The static table of a block kind (1-14, 18, 26-30 and one unreferenced table,
// kind 0); null for other numbers.
AseBlockTable* GetAseBlockTable(int blockKind);

// Appends the keywords of a block kind to its table; `options` (three bytes, null
// for zeros) set the flags of MESH's list entries. 0, or -1 when an entry cannot be
// created. Kind 0 and unlisted numbers append nothing and give 0.
int BuildAseBlockTable(int blockKind, const std::uint8_t* options = nullptr);

// Returns every table's entries to the pool (the program does this at exit).
void ReleaseAseBlockTables();

// The reader of list kind 1 to 13 (null for others).
AseListReader GetAseListReader(int listKind);
// Runs the reader of the kind on the file (null for an unknown kind or no memory).
std::unique_ptr<AseList> ReadAseList(int listKind, std::FILE* file);
