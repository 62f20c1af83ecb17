#pragma once
// The "tc" trace lines of the converters. Callers test the class first (tcOn) so that
// nothing is formatted while it is off.
#include <string>

#include "Frame/Trace.h"
#include "Marshal/ConversionContext.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

inline bool tcOn() { return traceOn(kTraceTc); }

inline std::string typeNameOf(const ZOATypeCode_20_0* typeCode) {
  return typeCode == nullptr ? std::string("(null)") : typeCode->getName();
}

// "<converter>: bindata=<address>, octetidx=<position>"
inline void traceHeader(const char* converter, const ConversionContext& context) {
  ZOA_TRACE(kTraceTc, converter << ": bindata=" << static_cast<const void*>(context.bindata)
                                << ", octetidx=" << context.octetidx);
}

// "==<converter>:<label><type name> bindata=<address> octetidx=<position>", the label
// being " content=", " interface=" or " exception=".
inline void traceNamedHeader(const char* converter, const char* label,
                             const ZOATypeCode_20_0* named, const ConversionContext& context) {
  ZOA_TRACE(kTraceTc, "==" << converter << ":" << label << typeNameOf(named)
                           << " bindata=" << static_cast<const void*>(context.bindata)
                           << " octetidx=" << context.octetidx);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
