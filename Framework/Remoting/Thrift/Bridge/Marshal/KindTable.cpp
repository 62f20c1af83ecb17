/*
 * Holds one constant row of conversion facts per type kind and hands out rows by kind number. The
 * kind is used directly as the index, so the rows must stand in the numeric order of the kinds;
 * compile-time checks on the row count and on each row's kind stop the build otherwise. A kind
 * outside the table gets the row of kind 0, so a lookup always yields a row.
 */
#include "Marshal/KindTable.h"

#include <cstddef>

#include "Marshal/CompositeConverters.h"
#include "Marshal/ExceptionConverters.h"
#include "Marshal/InterfaceConverters.h"
#include "Marshal/NotImplementedConverter.h"
#include "Marshal/PrimitiveConverters.h"
#include "Marshal/ResultConverters.h"
#include "Marshal/TextConverters.h"
#include "Marshal/TypeCodeConverters.h"
#include "ZOA/ZOABinaryTypes.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// Builds both converter addresses from one stem, in the order of the last two fields of KindFacts:
// ZOA_PAIR(Int32) gives &Int32BinToRpc, &Int32RpcToBin.
#define ZOA_PAIR(Name) &Name##BinToRpc, &Name##RpcToBin

// Fixed speaks of the blob size only, not of equal widths: an Int8 is fixed, yet takes 1 byte in
// memory and 2 in the blob.
constexpr bool kFixed = true;
constexpr bool kVariable = false;
// A UString value is an icu::UnicodeString (TextConverters checks the size).
constexpr uint32_t kUStringMemory = 64;
// A type code value is the pointer to the host's type code, 8 bytes on every host.
constexpr uint32_t kTypeCodeMemory = 8;

// Kind, name, memory bytes, least blob bytes, fixed blob size, converters.
constexpr KindFacts kKinds[] = {
    {tk_null, "NotImplemented", 0, 0, kVariable, ZOA_PAIR(NotImplemented)},
    {tk_int8, "Int8", 1, 2, kFixed, ZOA_PAIR(Int8)},
    {tk_uint8, "UInt8", 1, 2, kFixed, ZOA_PAIR(UInt8)},
    {tk_int16, "Int16", 2, 2, kFixed, ZOA_PAIR(Int16)},
    {tk_uint16, "UInt16", 2, 2, kFixed, ZOA_PAIR(UInt16)},
    {tk_int32, "Int32", 4, 4, kFixed, ZOA_PAIR(Int32)},
    {tk_uint32, "UInt32", 4, 4, kFixed, ZOA_PAIR(UInt32)},
    {tk_int64, "Int64", 8, 8, kFixed, ZOA_PAIR(Int64)},
    {tk_uint64, "UInt64", 8, 8, kFixed, ZOA_PAIR(UInt64)},
    {tk_real32, "Real32", 4, 4, kFixed, ZOA_PAIR(Real32)},
    {tk_real64, "Real64", 8, 8, kFixed, ZOA_PAIR(Real64)},
    {tk_char, "Char", 1, 2, kFixed, ZOA_PAIR(Char)},
    {tk_string, "String", sizeof(ZOAString), 4, kVariable, ZOA_PAIR(String)},
    {tk_wchar, "WChar", 2, 4, kFixed, ZOA_PAIR(WChar)},
    {tk_wstring, "WString", sizeof(ZOAWString), 4, kVariable, ZOA_PAIR(WString)},
    {tk_bool, "Bool", 1, 2, kFixed, ZOA_PAIR(Bool)},
    {tk_any, "Any", sizeof(ZOAAny), 4, kVariable, ZOA_PAIR(Any)},
    {tk_typecode, "TypeCode", kTypeCodeMemory, 4, kVariable, ZOA_PAIR(TypeCode)},
    {tk_void, "Void", 0, 0, kVariable, ZOA_PAIR(NotImplemented)},
    {tk_pointer, "Pointer", 0, 0, kVariable, ZOA_PAIR(NotImplemented)},
    // ErrorCode, table name length, MessageID, chained flag, Any count.
    {tk_result, "Result", sizeof(ZOAResult_20_0), 20, kVariable, ZOA_PAIR(Result)},
    {tk_uchar, "UChar", 2, 2, kFixed, ZOA_PAIR(UChar)},
    {tk_ustring, "UString", kUStringMemory, 4, kVariable, ZOA_PAIR(UString)},
    {tk_vector, "Vector", sizeof(ZOASequence), 4, kVariable, ZOA_PAIR(Vector)},
    {tk_map, "Map", 0, 0, kVariable, ZOA_PAIR(NotImplemented)},
    {tk_sequence, "Sequence", sizeof(ZOASequence), 4, kVariable, ZOA_PAIR(Sequence)},
    {tk_enum, "Enum", 4, 4, kFixed, ZOA_PAIR(Enum)},
    {tk_structure, "Structure", 0, 0, kVariable, ZOA_PAIR(Structure)},
    {tk_array, "Array", 0, 0, kVariable, ZOA_PAIR(Array)},
    {tk_interface, "Interface", sizeof(ZOABinaryObject*), 4, kVariable, ZOA_PAIR(Interface)},
    {tk_union, "Union", 0, 0, kVariable, ZOA_PAIR(NotImplemented)},
    // Class type code, text, nested flag.
    {tk_exception, "Exception", sizeof(ZOAExceptionRecord), 12, kVariable, ZOA_PAIR(Exception)},
    {tk_fixed, "Fixed", 0, 0, kVariable, nullptr, nullptr},
    {tk_valuebox, "ValueBox", 0, 0, kVariable, nullptr, nullptr},
    {tk_native, "Native", 0, 0, kVariable, nullptr, nullptr},
};

#undef ZOA_PAIR

// The array takes its length from its rows, so a forgotten row makes kRows smaller instead of
// leaving a zeroed entry.
constexpr size_t kRows = sizeof(kKinds) / sizeof(kKinds[0]);
// kindFacts checks its index against kTypeKindCount, so a shorter table would be read past its
// end.
static_assert(kRows == kTypeKindCount, "one row per type kind");

// The count alone misses swapped rows: with Int32 and UInt32 exchanged, index 5 would hold kind 6
// and this returns false.
constexpr bool rowsInKindOrder() {
  for (size_t i = 0; i < kRows; ++i) {
    if (kKinds[i].kind != static_cast<int32_t>(i)) return false;
  }
  return true;
}
static_assert(rowsInKindOrder(), "row i describes kind i");

}  // namespace

const KindFacts& kindFacts(int32_t kind) {
  // The kind is signed, so both ends are tested: -1 and 35 give row 0. Kinds 32 to 34 are in range
  // and return rows with null converters, which a caller must not call.
  if (kind < 0 || kind >= kTypeKindCount) return kKinds[tk_null];
  return kKinds[kind];
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
