#include "Marshal/ConverterTables.h"

#include "Marshal/CompositeConverters.h"
#include "Marshal/ExceptionConverters.h"
#include "Marshal/InterfaceConverters.h"
#include "Marshal/NotImplementedConverter.h"
#include "Marshal/PrimitiveConverters.h"
#include "Marshal/ResultConverters.h"
#include "Marshal/TextConverters.h"
#include "Marshal/TypeCodeConverters.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

struct Pair {
  Converter binToRpc;
  Converter rpcToBin;
};

#define ZOA_PAIR(Name) Pair{&Name##BinToRpc, &Name##RpcToBin}

// One row per kind 0..31; the kinds without a converter of their own share NotImplemented.
const Pair kConverters[] = {
    ZOA_PAIR(NotImplemented),  // 0
    ZOA_PAIR(Int8),            // 1
    ZOA_PAIR(UInt8),           // 2
    ZOA_PAIR(Int16),           // 3
    ZOA_PAIR(UInt16),          // 4
    ZOA_PAIR(Int32),           // 5
    ZOA_PAIR(UInt32),          // 6
    ZOA_PAIR(Int64),           // 7
    ZOA_PAIR(UInt64),          // 8
    ZOA_PAIR(Real32),          // 9
    ZOA_PAIR(Real64),          // 10
    ZOA_PAIR(Char),            // 11
    ZOA_PAIR(String),          // 12
    ZOA_PAIR(WChar),           // 13
    ZOA_PAIR(WString),         // 14
    ZOA_PAIR(Bool),            // 15
    ZOA_PAIR(Any),             // 16
    ZOA_PAIR(TypeCode),        // 17
    ZOA_PAIR(NotImplemented),  // 18: the return kind of a method that returns nothing
    ZOA_PAIR(NotImplemented),  // 19
    ZOA_PAIR(Result),          // 20
    ZOA_PAIR(UChar),           // 21
    ZOA_PAIR(UString),         // 22
    ZOA_PAIR(Vector),          // 23
    ZOA_PAIR(NotImplemented),  // 24
    ZOA_PAIR(Sequence),        // 25
    ZOA_PAIR(Enum),            // 26
    ZOA_PAIR(Structure),       // 27
    ZOA_PAIR(Array),           // 28
    ZOA_PAIR(Interface),       // 29
    ZOA_PAIR(NotImplemented),  // 30
    ZOA_PAIR(Exception),       // 31
};

#undef ZOA_PAIR

constexpr int32_t kFilledKinds = 32;
static_assert(sizeof(kConverters) / sizeof(kConverters[0]) == kFilledKinds,
              "one converter pair per kind 0..31");
static_assert(kFilledKinds <= kTypeKindCount, "the tables hold every filled kind");

}  // namespace

void fillConverterTables(ThriftRpcBridgeData& bridge) {
  for (int32_t kind = 0; kind < kTypeKindCount; ++kind) {
    const bool filled = kind < kFilledKinds;
    bridge.binToRpc[kind] = filled ? kConverters[kind].binToRpc : nullptr;
    bridge.rpcToBin[kind] = filled ? kConverters[kind].rpcToBin : nullptr;
  }
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
