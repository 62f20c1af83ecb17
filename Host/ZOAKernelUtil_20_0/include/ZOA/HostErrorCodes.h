#pragma once
// Codes of the system exceptions that this library raises itself. Bridge failures use
// their own codes (2026000000 and up); these stay below 1100 so the two never mix.
#include <cstdint>

namespace ZOA {
namespace HostError {

// Type XML loader.
constexpr int32_t kXmlNotWellFormed = 1001;     // the text is not well-formed XML
constexpr int32_t kXmlStructure = 1002;         // wrong root, unknown element/attribute, stray text
constexpr int32_t kXmlAttribute = 1003;         // a required attribute is missing or its value invalid
constexpr int32_t kUnknownType = 1004;          // a referenced type is neither in the document nor cached
constexpr int32_t kByValueCycle = 1005;         // a type contains itself by value, or a cyclic base chain
constexpr int32_t kConflictingDefinition = 1006;  // same name, different definition (built-ins included)
constexpr int32_t kDuplicateName = 1007;        // a type, member, method or parameter named twice
constexpr int32_t kInvalidDefinition = 1008;    // a reference of the wrong kind (Void member, non-exception base, ...)
constexpr int32_t kLimitExceeded = 1009;        // a value larger than 4 GiB, or nesting too deep
constexpr int32_t kUUIDConflict = 1010;         // two types would share one UUID

// Type-code getters.
constexpr int32_t kIndexOutOfRange = 1020;

// Name-based UUIDs: the digest itself failed (libcrypto reported an error).
constexpr int32_t kDigestFailure = 1030;

}  // namespace HostError
}  // namespace ZOA
