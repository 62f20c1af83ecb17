#pragma once
// The kind numbering that every host type code reports; it indexes the bridge's
// converter tables, so the values are part of the contract with every bridge.
#include <cstdint>

namespace ZOA {

enum TypeKind : int32_t {
  tk_null = 0,        // not a value type
  tk_int8 = 1,
  tk_uint8 = 2,
  tk_int16 = 3,
  tk_uint16 = 4,
  tk_int32 = 5,
  tk_uint32 = 6,
  tk_int64 = 7,
  tk_uint64 = 8,
  tk_real32 = 9,
  tk_real64 = 10,
  tk_char = 11,
  tk_string = 12,
  tk_wchar = 13,
  tk_wstring = 14,
  tk_bool = 15,
  tk_any = 16,
  tk_typecode = 17,
  tk_void = 18,       // the return kind of a method that returns nothing
  tk_pointer = 19,    // raw host pointer, process-local
  tk_result = 20,
  tk_uchar = 21,
  tk_ustring = 22,
  tk_vector = 23,
  tk_map = 24,        // host associative container, process-local
  tk_sequence = 25,
  tk_enum = 26,
  tk_structure = 27,
  tk_array = 28,
  tk_interface = 29,
  tk_union = 30,      // host discriminated union, process-local
  tk_exception = 31,
  tk_fixed = 32,      // reserved by the host
  tk_valuebox = 33,   // reserved by the host
  tk_native = 34,     // reserved by the host
};

constexpr int32_t kTypeKindCount = 35;

// Parameter directions of interface methods.
enum ParamDirection : int32_t { dir_in = 1, dir_out = 2, dir_inout = 3 };

// The XML keyword of a kind ("int32", "structure", ...); "badKind" outside 0..34.
const char* typeKindName(int32_t kind);

}  // namespace ZOA
