#include "Marshal/TypeCodeConverters.h"

#include <cstring>
#include <exception>

#include "Marshal/ConversionError.h"
#include "Marshal/ConverterTrace.h"
#include "Marshal/KindTable.h"
#include "Marshal/OctetBuffer.h"
#include "Marshal/ReadCursor.h"
#include "Marshal/WireFormat.h"
#include "ZOA/HostErrorCodes.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

void writeText(ConversionContext& context, const std::string& text) {
  writeText(context, text.data(), static_cast<uint32_t>(text.size()));
}

// A length-prefixed text, or empty when the length is below 1.
std::string takeText(ReadCursor& in) {
  const int32_t n = in.takeI32();
  if (n < 1) return std::string();
  const uint8_t* bytes = in.take(static_cast<uint32_t>(n));
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(n));
}

}  // namespace

void TypeCodeBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  if (tcOn()) traceHeader("TypeCodeBinToRpc", *context);
  ZOATypeCode_20_0* stored = *static_cast<ZOATypeCode_20_0* const*>(context->bindata);
  // A type without a name could not be told from a null type code by the receiver.
  if (stored == nullptr || stored->getName().empty()) {
    ZOA_TRACE(kTraceTc, "==Value: NULL");
    writeU32(*context, 0);
  } else {
    const TypeCodeRef held = TypeCodeRef::retain(stored);
    const std::string& name = held->getName();
    ZOA_TRACE(kTraceTc, "==Value: " << name);
    writeText(*context, name);
    const std::string definition = held->getXMLDefinition(true);
    ZOA_TRACE(kTraceTc, "==Value: " << definition);
    writeText(*context, definition);
  }
  advance(*context, kindFacts(tk_typecode).memorySize);
}

std::string readTypeCode(ConversionContext& context) {
  if (tcOn()) traceHeader("TypeCodeRpcToBin", context);
  auto* slot = static_cast<ZOATypeCode_20_0**>(context.bindata);
  TypeCodeRef::adopt(*slot).reset();
  *slot = nullptr;

  ReadCursor in(context);
  std::string name = takeText(in);
  if (name.empty()) {
    ZOA_TRACE(kTraceTc, "==Value: NULL");
    advance(context, kindFacts(tk_typecode).memorySize);
    return name;
  }
  ZOA_TRACE(kTraceTc, "==Value: " << name);
  const std::string definition = takeText(in);
  bool conflicting = false;
  if (definition.empty()) {
    ZOA_TRACE(kTraceTc, "==Value: NULL");
  } else {
    ZOA_TRACE(kTraceTc, "==Value: " << definition);
    try {
      TypeCodes::loadXMLTypeCodesFromString_20_0(definition, true, nullptr);
    } catch (const ZOASystemException_20& error) {
      conflicting = error.getCode() == HostError::kConflictingDefinition;
      ZOA_TRACE(kTraceTc, "==Value: definition of " << name << " not loaded: " << error.getText());
    } catch (const std::exception& error) {
      // A definition that does not load shows only as a name that does not resolve.
      ZOA_TRACE(kTraceTc, "==Value: definition of " << name << " not loaded: " << error.what());
    }
  }
  TypeCodeRef found = getCachedTypeCode_20_0(name, false);
  if (conflicting && found) {
    // The cache kept its own type of that name (or of a type it uses), so the sender's
    // bytes are laid out differently from what the cached type would read: taking the
    // cached type here would turn them into wrong values without a word.
    raiseConversionError("ThriftRpcBridge: the received definition of type " + name +
                         " conflicts with the loaded one");
  }
  if (found && found->isValid()) *slot = found.detach();
  advance(context, kindFacts(tk_typecode).memorySize);
  return name;
}

void TypeCodeRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) { readTypeCode(*context); }

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
