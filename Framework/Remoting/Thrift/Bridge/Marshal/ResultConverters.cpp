#include "Marshal/ResultConverters.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <unicode/unistr.h>

#include "Frame/MessageTableManagerHolder.h"
#include "Marshal/ConversionError.h"
#include "Marshal/ConverterDispatch.h"
#include "Marshal/ConverterTrace.h"
#include "Marshal/NestedContext.h"
#include "Marshal/OctetBuffer.h"
#include "Marshal/ReadCursor.h"
#include "Marshal/WireFormat.h"
#include "ZOA/BaseStringUtility.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOABinaryTypes.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

void traceValue(const ZOAResult_20_0& result) {
  ZOA_TRACE(kTraceTc, "==Value:"
                          << " ErrorCode=" << static_cast<int32_t>(result.errorCode)
                          << " TableID=" << static_cast<int32_t>(result.tableId)
                          << " MessageID=" << static_cast<int32_t>(result.messageId));
}

// The name of a message table; empty when there is no manager or it knows no such table.
// The manager is used through a counted copy so that a concurrent release cannot free it.
std::string tableName(uint32_t tableId) {
  const CountedRef<ZOAIMsgTableManagerInterface> manager =
      MessageTableManagerHolder::instance().get();
  if (!manager) return std::string();
  icu::UnicodeString name;
  ZOAResult_20_0 result = manager->getTableName(tableId, &name);
  const bool found = result.errorCode == 0;
  ZOAResult_20_0::releaseDataReference(result);
  if (!found) return std::string();
  return StringUtility::baseStringUtilityInstance_20_0().stringFromUString(name, true);
}

// The id of a message table by name; 0 when there is no manager or no such table.
uint32_t tableId(const std::string& name) {
  const CountedRef<ZOAIMsgTableManagerInterface> manager =
      MessageTableManagerHolder::instance().get();
  if (!manager) return 0;
  const icu::UnicodeString uname =
      StringUtility::baseStringUtilityInstance_20_0().ustringFromString(name);
  uint32_t id = 0;
  ZOAResult_20_0 result = manager->getTableId(uname, &id);
  const bool found = result.errorCode == 0;
  ZOAResult_20_0::releaseDataReference(result);
  return found ? id : 0;
}

}  // namespace

void ResultBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  const auto* result = static_cast<const ZOAResult_20_0*>(context->bindata);
  if (tcOn()) {
    traceHeader("ResultBinToRpc", *context);
    traceValue(*result);
  }
  writeU32(*context, result->errorCode);
  const std::string name = tableName(result->tableId);
  writeText(*context, name.data(), static_cast<uint32_t>(name.size()));
  writeU32(*context, result->messageId);
  if (result->chained != nullptr) {
    writeU32(*context, 1);
    NestedContext chained(*context);
    chained.target(getTC_ZOA_ZOAResult_20_0(), result->chained);
    dispatchBinToRpc(*chained);
  } else {
    writeU32(*context, 0);
  }
  writeU32(*context, static_cast<uint32_t>(result->anys.count));
  if (result->anys.count > 0) {
    NestedContext anys(*context);
    anys.target(getTC_ZOA_ZOAAnySequence_20_0(), const_cast<ZOASequence*>(&result->anys));
    dispatchBinToRpc(*anys);
  }
  advance(*context, sizeof(ZOAResult_20_0));
}

void ResultRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {
  if (tcOn()) traceHeader("ResultRpcToBin", *context);
  auto* result = static_cast<ZOAResult_20_0*>(context->bindata);
  // Whatever the record held is released first; it is then empty, which a failure
  // anywhere below leaves destroyable.
  if (result->chained != nullptr || result->anys.data != nullptr) {
    ZOA_DestroyBinary(context->typeCode, result);
  }
  result->chained = nullptr;
  result->anys = ZOASequence{0, 0, nullptr};

  ReadCursor in(*context);
  result->errorCode = in.takeU32();
  const int32_t n = in.takeI32();
  if (n > 0) {
    const uint8_t* bytes = in.take(static_cast<uint32_t>(n));
    result->tableId =
        tableId(std::string(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(n)));
  }
  result->messageId = in.takeU32();
  if (tcOn()) traceValue(*result);

  if (in.takeI32() >= 1) {
    result->chained = static_cast<ZOAResult_20_0*>(std::calloc(1, sizeof(ZOAResult_20_0)));
    if (result->chained == nullptr) raiseOutOfMemory(sizeof(ZOAResult_20_0));
    NestedContext chained(*context);
    chained.target(getTC_ZOA_ZOAResult_20_0(), result->chained);
    dispatchRpcToBin(*chained);
  }
  // The count is read again by the sequence reader; here it only says whether one follows.
  if (in.takeI32() > 0) {
    NestedContext anys(*context);
    anys.target(getTC_ZOA_ZOAAnySequence_20_0(), &result->anys);
    dispatchRpcToBin(*anys);
  }
  advance(*context, sizeof(ZOAResult_20_0));
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
