/*
 * Converts single values of the fixed-size kinds. A macro makes each pair of converters from a
 * wire rule and a function that formats the value for the trace, and both run through writeFixed
 * and readFixed. Enum shares the writer but has its own reader, because its ordinal must be
 * checked against the type before it is stored.
 */
#include "Marshal/PrimitiveConverters.h"

#include "Marshal/ConversionError.h"
#include "Marshal/ConverterTrace.h"
#include "Marshal/OctetBuffer.h"
#include "Marshal/PrimitiveWire.h"
#include "Marshal/ReadCursor.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// How a value is traced: read from memory as T, printed as Shown.
template <class T, class Shown = T>
Shown shown(const void* value) {
  // Copied out bytewise, so the address need not be aligned for T. Shown widens the small
  // integers, which a stream would print as characters: an int8_t of 65 would show as A.
  T v;
  std::memcpy(&v, value, sizeof v);
  return static_cast<Shown>(v);
}

// Read as a byte, since loading a bool from a byte other than 0 or 1 is undefined; every nonzero
// byte shows as 1.
int shownBool(const void* value) { return *static_cast<const uint8_t*>(value) != 0 ? 1 : 0; }

template <class Rule, class Show>
void writeFixed(const char* name, ConversionContext* context, Show show) {
  if (tcOn()) {
    traceHeader(name, *context);
    ZOA_TRACE(kTraceTc, "==Value: " << show(context->bindata));
  }
  // reserveRoom already moves octetidx by the blob width, so advance gets the memory width: 2 and
  // 1 for an Int8.
  Rule::put(reserveRoom(*context, Rule::kWire), context->bindata);
  advance(*context, sizeof(typename Rule::Memory));
}

template <class Rule, class Show>
void readFixed(const char* name, ConversionContext* context, Show show) {
  // Traced before the read, so the header is there even if taking the bytes fails.
  if (tcOn()) traceHeader(name, *context);
  ReadCursor in(*context);
  Rule::get(in.take(Rule::kWire), context->bindata);
  // Shows the value as stored in memory, after the rule has decoded it.
  ZOA_TRACE(kTraceTc, "==Value: " << show(context->bindata));
  advance(*context, sizeof(typename Rule::Memory));
}

}  // namespace

#define ZOA_FIXED_CONVERTERS(Name, Rule, Show)                                   \
  void Name##BinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {        \
    writeFixed<Rule>(#Name "BinToRpc", context, Show);                           \
  }                                                                              \
  void Name##RpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {        \
    readFixed<Rule>(#Name "RpcToBin", context, Show);                            \
  }

using namespace PrimitiveWire;

// The parentheses around the last argument keep the comma between template arguments from
// splitting it into two macro arguments.
ZOA_FIXED_CONVERTERS(Int8, Byte, (shown<int8_t, int>))
ZOA_FIXED_CONVERTERS(UInt8, Byte, (shown<uint8_t, unsigned>))
ZOA_FIXED_CONVERTERS(Int16, Same<int16_t>, (shown<int16_t>))
ZOA_FIXED_CONVERTERS(UInt16, Same<uint16_t>, (shown<uint16_t>))
ZOA_FIXED_CONVERTERS(Int32, Same<int32_t>, (shown<int32_t>))
ZOA_FIXED_CONVERTERS(UInt32, Same<uint32_t>, (shown<uint32_t>))
ZOA_FIXED_CONVERTERS(Int64, Same<int64_t>, (shown<int64_t>))
ZOA_FIXED_CONVERTERS(UInt64, Same<uint64_t>, (shown<uint64_t>))
ZOA_FIXED_CONVERTERS(Real32, Same<float>, (shown<float>))
ZOA_FIXED_CONVERTERS(Real64, Same<double>, (shown<double>))
ZOA_FIXED_CONVERTERS(Char, Byte, (shown<char>))
ZOA_FIXED_CONVERTERS(WChar, PrimitiveWire::WChar, (shown<uint16_t, unsigned>))
ZOA_FIXED_CONVERTERS(Bool, PrimitiveWire::Bool, shownBool)
ZOA_FIXED_CONVERTERS(UChar, Same<uint16_t>, (shown<uint16_t, unsigned>))

#undef ZOA_FIXED_CONVERTERS

void raiseEnumOutOfRange() { raiseConversionError("ThriftRpcBridge: Enum value is out of range"); }

void EnumBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  // Whatever ordinal the memory holds is sent; only the receiver checks the range.
  writeFixed<Same<uint32_t>>("EnumBinToRpc", context, shown<uint32_t>);
}

// Does not use readFixed, which would store the value before it could be checked.
void EnumRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {
  if (tcOn()) traceHeader("EnumRpcToBin", *context);
  ReadCursor in(*context);
  const uint32_t ordinal = in.takeU32();
  ZOA_TRACE(kTraceTc, "==Value: " << ordinal);
  // With three members, ordinals 0 to 2 pass and 3 raises. The ordinal has been traced by then,
  // and the memory still holds its old value.
  if (ordinal >= context->typeCode->getEnumMemberCount()) raiseEnumOutOfRange();
  std::memcpy(context->bindata, &ordinal, sizeof ordinal);
  advance(*context, sizeof ordinal);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
