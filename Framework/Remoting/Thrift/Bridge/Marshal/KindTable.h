#pragma once
// What the bridge knows about a value from its kind alone, one row per kind: the
// converters that the tables get, the size of a value in memory and the least blob bytes
// of its encoding. The conversion tables, the block path of sequences and arrays and the
// reading budget all take these facts from here.
#include <cstdint>

#include "Frame/ThriftRpcBridgeData.h"
#include "ZOA/TypeKind.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct KindFacts {
  TypeKind kind;
  const char* name;  // the stem of its converters' names ("Int32" for Int32BinToRpc)
  // Bytes of one value in memory; 0 where the type's own layout gives them (structures,
  // arrays) or the kind has no value the bridge converts.
  uint32_t memorySize;
  // Least blob bytes of one value: all of it for a fixed-size kind, the length, count or
  // flags for the others (what an empty value takes); 0 where the type decides.
  uint32_t minWire;
  // Every value takes exactly minWire bytes whatever it holds, so sequences and arrays of
  // it can move as one block.
  bool fixedWire;
  // The table entries; the NotImplemented pair for kinds the bridge does not convert, null
  // for the kinds the host reserves, whose entries stay empty.
  Converter binToRpc;
  Converter rpcToBin;
};

// The row of a kind; the row of kind 0 (nothing to convert) for a kind outside 0..34.
const KindFacts& kindFacts(int32_t kind);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
