#pragma once
// What an exception record held after a call through a proxy, read and cleared, so that
// a test compares plain values and leaves nothing allocated behind.
#include <cstdint>
#include <ostream>
#include <string>

#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOATypeCode_20_0.h"
#include "ZOA/ZOAValues.h"

namespace zoatest {

struct RaisedException {
  bool raised = false;
  std::string typeName;
  std::string text;
  int32_t code = 0;  // the code of a system exception, else 0

  // Reads the record and empties it.
  static RaisedException take(ZOAExceptionRecord& record) {
    RaisedException r;
    r.raised = ZOA::Values::isRaised(record);
    if (record.typeCode != nullptr) r.typeName = record.typeCode->getName();
    r.text = ZOA::Values::getString(record.text);
    r.code = ZOA::Values::systemExceptionCode(record);
    ZOA::Values::clearException(record);
    return r;
  }
};

inline std::ostream& operator<<(std::ostream& out, const RaisedException& r) {
  return out << (r.raised ? "raised " : "not raised ") << r.typeName << " " << r.code << " [" << r.text << "]";
}

// The record a proxy fills when its own side of the call failed.
constexpr int32_t kBridgeErrorCode = 2026000000;
constexpr const char* kSystemExceptionName = "ZOA.ZOASystemException";
constexpr const char* kPeerUnreachableText =
    "ThriftBridge: Caught unknown exception when processing invoke, server might have died";

}  // namespace zoatest
