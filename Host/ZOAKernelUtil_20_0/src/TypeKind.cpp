/*
 * Maps a numeric type kind to its lower-case keyword through a table indexed by the kind value,
 * with a fallback for numbers outside the table.
 */
#include "ZOA/TypeKind.h"

namespace ZOA {

namespace {
// Order matters: the assertion below checks the count only.
const char* const kKindNames[] = {
    "null",   "int8",    "uint8",   "int16",     "uint16",   "int32",    "uint32",   "int64",
    "uint64", "real32",  "real64",  "char",      "string",   "wchar",    "wstring",  "bool",
    "any",    "typecode", "void",   "pointer",   "result",   "uchar",    "ustring",  "vector",
    "map",    "sequence", "enum",   "structure", "array",    "interface", "union",   "exception",
    "fixed",  "valuebox", "native",
};
static_assert(sizeof(kKindNames) / sizeof(kKindNames[0]) == kTypeKindCount, "one name per kind");
}  // namespace

const char* typeKindName(int32_t kind) {
  if (kind < 0 || kind >= kTypeKindCount) return "badKind";
  return kKindNames[kind];
}

}  // namespace ZOA
