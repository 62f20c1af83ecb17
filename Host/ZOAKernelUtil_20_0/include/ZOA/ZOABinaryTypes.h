#pragma once
// Memory records of the ZOABinary value model. Every component in a process,
// the bridges included, reads and writes values in exactly these layouts, so
// widths and offsets are fixed and checked below.
#include <cstddef>
#include <cstdint>

namespace ZOA {
class ZOATypeCode_20_0;
}

// String value: 16 bytes. text is NUL-terminated, from ZOA_AllocMem_20_0, null when empty.
struct ZOAString {
  int32_t length;
  uint32_t reserved;
  char* text;
};

// WString value: 16 bytes. UTF-16 code units followed by a 0 unit, from ZOA_AllocMem_20_0.
struct ZOAWString {
  int32_t length;
  uint32_t reserved;
  char16_t* text;
};

// Sequence and Vector value: 16 bytes. Elements back to back, from ZOA_AllocMemZero_20_0.
struct ZOASequence {
  int32_t count;
  uint32_t reserved;
  void* data;
};

// Any value: 16 bytes. typeCode holds one counted reference; value from ZOA_AllocMemZero_20_0.
struct ZOAAny {
  ZOA::ZOATypeCode_20_0* typeCode;
  void* value;
};

// Exception value: 40 bytes. An exception counts as raised when classData is set.
// classData comes from the host allocator; nested from the general heap (calloc).
struct ZOAExceptionRecord {
  ZOA::ZOATypeCode_20_0* typeCode;  // counted reference to the exception's class
  ZOAString text;
  void* classData;
  ZOAExceptionRecord* nested;
};

// The framework's result record: 40 bytes. anys is a sequence of ZOAAny; chained
// comes from the general heap (calloc).
struct ZOAResult_20_0 {
  uint32_t errorCode;
  uint32_t tableId;
  uint32_t messageId;
  uint32_t reserved;
  ZOASequence anys;
  ZOAResult_20_0* chained;

  // Frees what a result returned by a host operation owns (Any values and the chain)
  // and leaves it empty; most results are dropped unread.
  static void releaseDataReference(ZOAResult_20_0& result);
  static ZOAResult_20_0 ok() { return ZOAResult_20_0{0, 0, 0, 0, {0, 0, nullptr}, nullptr}; }
  static ZOAResult_20_0 error(uint32_t code) {
    return ZOAResult_20_0{code, 0, 0, 0, {0, 0, nullptr}, nullptr};
  }
};

// The holder through which reference texts pass between a bridge and the host:
// same layout as ZOAString; text from ZOA_AllocMem_20_0.
struct ZOAReferenceHolder {
  int32_t length;
  uint32_t reserved;
  char* text;
};

// A ZOABinary object: the interface record every local object and every proxy
// starts with. Each operation takes the record itself first.
struct ZOABinaryObject;
using ZOABinaryAddReferenceFn = void (*)(ZOABinaryObject* self);
using ZOABinaryReleaseReferenceFn = void (*)(ZOABinaryObject* self);
// Returns 0 and sets *out (with one reference added for the caller) on success.
using ZOABinaryGetInterfaceFn = int32_t (*)(ZOABinaryObject* self, const ZOAString* interfaceName,
                                            ZOABinaryObject** out);
// args holds one address per parameter; out parameters may be null on entry and are
// then set by the callee to a block from ZOA_AllocMemZero_20_0 that the caller owns.
using ZOABinaryInvokeFn = void (*)(ZOABinaryObject* self, int32_t methodIndex, void** args,
                                   void* returnSpace, ZOAExceptionRecord* exception);

struct ZOABinaryObject {
  ZOABinaryAddReferenceFn addReference;
  ZOABinaryReleaseReferenceFn releaseReference;
  ZOABinaryGetInterfaceFn getInterface;
  ZOABinaryInvokeFn invoke;
  int32_t bridgeKind;  // 0 for local objects; bridges mark their proxies (2: Thrift remote proxy)
};

static_assert(sizeof(ZOAString) == 16 && offsetof(ZOAString, text) == 8, "String layout");
static_assert(sizeof(ZOAWString) == 16 && offsetof(ZOAWString, text) == 8, "WString layout");
static_assert(sizeof(ZOASequence) == 16 && offsetof(ZOASequence, data) == 8, "Sequence layout");
static_assert(sizeof(ZOAAny) == 16 && offsetof(ZOAAny, value) == 8, "Any layout");
static_assert(sizeof(ZOAExceptionRecord) == 40 && offsetof(ZOAExceptionRecord, text) == 8 &&
                  offsetof(ZOAExceptionRecord, classData) == 24 &&
                  offsetof(ZOAExceptionRecord, nested) == 32,
              "Exception layout");
static_assert(sizeof(ZOAResult_20_0) == 40 && offsetof(ZOAResult_20_0, anys) == 16 &&
                  offsetof(ZOAResult_20_0, chained) == 32,
              "Result layout");
static_assert(sizeof(ZOAReferenceHolder) == 16 && offsetof(ZOAReferenceHolder, text) == 8,
              "holder layout");
static_assert(offsetof(ZOABinaryObject, addReference) == 0 && offsetof(ZOABinaryObject, invoke) == 24 &&
                  offsetof(ZOABinaryObject, bridgeKind) == 32,
              "ZOABinary object layout");
