#include "Marshal/ExceptionConverters.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Marshal/ConversionError.h"
#include "Marshal/ConverterDispatch.h"
#include "Marshal/ConverterTrace.h"
#include "Marshal/NestedContext.h"
#include "Marshal/OctetBuffer.h"
#include "Marshal/ReadCursor.h"
#include "Marshal/TypeCodeConverters.h"
#include "Marshal/WireFormat.h"
#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOABinaryTypes.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// Longer chains than this are taken for a cycle in the type definitions.
constexpr size_t kMaxClassChain = 256;

// The classes from the one below the root down to `leaf`. A class is taken when its base
// exists and is valid; the first class without such a base is the root.
std::vector<ZOATypeCode_20_0*> classChain(ZOATypeCode_20_0* leaf) {
  std::vector<ZOATypeCode_20_0*> chain;
  for (ZOATypeCode_20_0* cls = leaf; cls != nullptr && cls->isValid();) {
    ZOATypeCode_20_0* base = cls->getBaseType(0);
    if (base == nullptr || !base->isValid()) break;
    if (chain.size() == kMaxClassChain) {
      raiseConversionError("ThriftRpcBridge: the class chain of exception " + leaf->getName() +
                           " is longer than " + std::to_string(kMaxClassChain) + " classes");
    }
    chain.push_back(cls);
    cls = base;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

bool hasMembers(const std::vector<ZOATypeCode_20_0*>& chain) {
  for (const ZOATypeCode_20_0* cls : chain) {
    if (cls->getMemberCount() > 0) return true;
  }
  return false;
}

// The members of the chain's classes, laid out from the class data record's start.
void convertClassData(Direction direction, ConversionContext& context,
                      const std::vector<ZOATypeCode_20_0*>& chain, ZOATypeCode_20_0* leaf,
                      void* classData) {
  const uint32_t size = leaf->bridgeData().classDataSize;
  auto* base = static_cast<uint8_t*>(classData);
  NestedContext member(context);
  member->bindata = base;
  for (ZOATypeCode_20_0* cls : chain) {
    if (direction == Direction::binToRpc) {
      ZOA_TRACE(kTraceTc, "==ExceptionBinToRpc: Processing data for class " << cls->getName());
    } else {
      ZOA_TRACE(kTraceTc, "==ExceptionRpcToBin: Processing structure " << cls->getName());
    }
    if (!member.convertMembers(direction, cls, base, size)) {
      raiseConversionError("ThriftRpcBridge: members of exception " + leaf->getName() +
                           " do not fit in its " + std::to_string(size) +
                           " bytes of class data");
    }
  }
}

std::vector<const ZOATypeCode_20_0*> classMemberTypes(const std::vector<ZOATypeCode_20_0*>& chain) {
  std::vector<const ZOATypeCode_20_0*> types;
  for (const ZOATypeCode_20_0* cls : chain) {
    for (uint32_t i = 0; i < cls->getMemberCount(); ++i) types.push_back(cls->getMemberType(i));
  }
  return types;
}

// The class of an exception record must be an exception type: its record layout and its
// class data follow from that.
void checkExceptionClass(const ZOATypeCode_20_0* cls) {
  if (cls != nullptr && cls->getKind() != tk_exception) {
    raiseConversionError("ThriftRpcBridge: the exception class " + cls->getName() +
                         " is not an exception type");
  }
}

}  // namespace

void ExceptionBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  traceNamedHeader("ExceptionBinToRpc", " exception=", context->typeCode, *context);
  auto* record = static_cast<ZOAExceptionRecord*>(context->bindata);
  checkExceptionClass(record->typeCode);
  {
    NestedContext part(*context);
    part.target(getTC_ZOA_ZOATypeCode_20_0(), &record->typeCode);
    dispatchBinToRpc(*part);
    part.target(getTC_ZOA_ZOAString_20_0(), &record->text);
    dispatchBinToRpc(*part);
  }
  // Only a raised exception (one with class data) travels as the nested one.
  ZOAExceptionRecord* nested = record->nested;
  if (nested != nullptr && nested->classData != nullptr) {
    checkExceptionClass(nested->typeCode);
    writeU32(*context, 1);
    NestedContext inner(*context);
    inner.target(nested->typeCode != nullptr ? nested->typeCode : getTC_ZOA_ZOAException_20_0(),
                 nested);
    dispatchBinToRpc(*inner);
  } else {
    writeU32(*context, 0);
  }
  const std::vector<ZOATypeCode_20_0*> chain = classChain(record->typeCode);
  if (!chain.empty()) {
    if (record->classData == nullptr) {
      if (hasMembers(chain)) {
        raiseConversionError("ThriftRpcBridge: exception " + record->typeCode->getName() +
                             " has class members but no class data");
      }
    } else {
      convertClassData(Direction::binToRpc, *context, chain, record->typeCode,
                       record->classData);
    }
  }
  advance(*context, sizeof(ZOAExceptionRecord));
}

void ExceptionRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {
  traceNamedHeader("ExceptionRpcToBin", " exception=", context->typeCode, *context);
  auto* record = static_cast<ZOAExceptionRecord*>(context->bindata);
  // Whatever the record held is released first; it is then empty, which a failure
  // anywhere below leaves destroyable.
  if (record->typeCode != nullptr || record->text.text != nullptr ||
      record->classData != nullptr || record->nested != nullptr) {
    ZOA_DestroyBinary(context->typeCode, record);
  }
  std::string className;
  {
    NestedContext part(*context);
    part.target(getTC_ZOA_ZOATypeCode_20_0(), &record->typeCode);
    className = readTypeCode(*part);
    part.target(getTC_ZOA_ZOAString_20_0(), &record->text);
    dispatchRpcToBin(*part);
  }
  ReadCursor in(*context);
  if (in.takeI32() != 0) {
    record->nested = static_cast<ZOAExceptionRecord*>(std::calloc(1, sizeof(ZOAExceptionRecord)));
    if (record->nested == nullptr) raiseOutOfMemory(sizeof(ZOAExceptionRecord));
    NestedContext inner(*context);
    inner.target(getTC_ZOA_ZOAException_20_0(), record->nested);
    dispatchRpcToBin(*inner);
  }
  ZOATypeCode_20_0* cls = record->typeCode;
  checkExceptionClass(cls);
  if (cls == nullptr) {
    // Without a class the class data that follows cannot be sized; only an exception sent
    // without any class (a null type code) has none.
    if (!className.empty()) {
      raiseConversionError("ThriftRpcBridge: Unable to resolve the exception class " +
                           className);
    }
  } else {
    const std::vector<ZOATypeCode_20_0*> chain = classChain(cls);
    // A record counts as raised when it has class data, so even the root class gets a block.
    const uint32_t size = cls->bridgeData().classDataSize;
    in.admitParts(classMemberTypes(chain), size, "the class data of an exception");
    record->classData = ZOA_AllocMemZero_20_0(size, 0);
    if (record->classData == nullptr) raiseOutOfMemory(size);
    if (!chain.empty()) convertClassData(Direction::rpcToBin, *context, chain, cls, record->classData);
  }
  advance(*context, sizeof(ZOAExceptionRecord));
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
