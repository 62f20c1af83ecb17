#pragma once
// Declares the pair of converters of one kind: <Name>BinToRpc (memory to blob) and
// <Name>RpcToBin (blob to memory), both of the table entry form.
#include "Frame/ThriftRpcBridgeData.h"
#include "Marshal/ConversionContext.h"

#define ZOA_DECLARE_CONVERTERS(Name)                                               \
  void Name##BinToRpc(::ZOA::Framework::Remoting::ThriftRpc::ThriftRpcBridgeData* bridge, \
                      ::ZOA::Framework::Remoting::ThriftRpc::ConversionContext* context); \
  void Name##RpcToBin(::ZOA::Framework::Remoting::ThriftRpc::ThriftRpcBridgeData* bridge, \
                      ::ZOA::Framework::Remoting::ThriftRpc::ConversionContext* context)
