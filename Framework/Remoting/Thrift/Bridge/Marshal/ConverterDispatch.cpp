#include "Marshal/ConverterDispatch.h"

#include "Frame/ThriftRpcBridgeData.h"
#include "Marshal/ConversionError.h"
#include "Marshal/NotImplementedConverter.h"
#include "Marshal/ReadCursor.h"
#include "ZOA/ZOABinary.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

Converter entryFor(const Converter* table, Converter fallback, const ConversionContext& context) {
  const int32_t kind = kindOf(context.typeCode);
  if (kind < 0 || kind >= kTypeKindCount || table[kind] == nullptr) return fallback;
  return table[kind];
}

ThriftRpcBridgeData* bridgeOf(const ConversionContext& context) {
  if (context.bridgeRecord == nullptr) {
    raiseConversionError("ThriftRpcBridge: conversion context without a bridge data record");
  }
  return context.bridgeRecord;
}

}  // namespace

void target(ConversionContext& context, ZOATypeCode_20_0* typeCode, void* value) {
  context.typeCode = typeCode;
  context.layout =
      typeCode == nullptr ? nullptr : ZOA::ZOABinary::getZOABinaryTypeCodeBridgeData(typeCode);
  context.bindata = value;
}

void dispatchBinToRpc(ConversionContext& context) {
  ThriftRpcBridgeData* bridge = bridgeOf(context);
  entryFor(bridge->binToRpc, &NotImplementedBinToRpc, context)(bridge, &context);
}

void dispatchRpcToBin(ConversionContext& context) {
  ThriftRpcBridgeData* bridge = bridgeOf(context);
  // The outermost value pays for itself and its parts held by value; what lies behind
  // its sequences and Anys pays when their counts and types are read.
  if (context.depth == 0) ReadCursor(context).admitValue(context.typeCode, 0, nullptr);
  entryFor(bridge->rpcToBin, &NotImplementedRpcToBin, context)(bridge, &context);
}

void dispatch(Direction direction, ConversionContext& context) {
  if (direction == Direction::binToRpc) {
    dispatchBinToRpc(context);
  } else {
    dispatchRpcToBin(context);
  }
}

void convertBinToRpc(ConversionContext& context, ZOATypeCode_20_0* typeCode, const void* value) {
  // Writers only read the value; the context's field is not const because readers share it.
  target(context, typeCode, const_cast<void*>(value));
  dispatchBinToRpc(context);
}

void convertRpcToBin(ConversionContext& context, ZOATypeCode_20_0* typeCode, void* value) {
  target(context, typeCode, value);
  dispatchRpcToBin(context);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
