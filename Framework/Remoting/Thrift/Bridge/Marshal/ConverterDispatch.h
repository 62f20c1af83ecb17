#pragma once
// Dispatch of one value through the conversion tables of the context's bridge record,
// by the kind of the context's type code. Kinds without a table entry (and kinds outside
// the tables) are handled like kind 0: the NotImplemented converter of the direction.
#include "Marshal/ConversionContext.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// Converts the value the context points at (typeCode, layout and bindata already set).
void dispatchBinToRpc(ConversionContext& context);
void dispatchRpcToBin(ConversionContext& context);

// For the converters that walk a value the same way in both directions.
enum class Direction { binToRpc, rpcToBin };
void dispatch(Direction direction, ConversionContext& context);

// Points the context at a value: its type code, that type's bridge data and its memory.
void target(ConversionContext& context, ZOATypeCode_20_0* typeCode, void* value);

// Sets typeCode, layout and bindata of the context for a value, then dispatches it.
void convertBinToRpc(ConversionContext& context, ZOATypeCode_20_0* typeCode, const void* value);
void convertRpcToBin(ConversionContext& context, ZOATypeCode_20_0* typeCode, void* value);

// The kind of a type code, 0 for none.
inline int32_t kindOf(const ZOATypeCode_20_0* typeCode) {
  return typeCode == nullptr ? 0 : typeCode->getKind();
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
