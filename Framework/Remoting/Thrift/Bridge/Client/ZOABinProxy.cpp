#include "Client/ZOABinProxy.h"

#include <cstddef>
#include <sstream>
#include <utility>

#include "Client/ReferenceText.h"
#include "Frame/BridgeErrors.h"
#include "Frame/ThriftRpcBridgeData.h"
#include "Frame/ThrottledLine.h"
#include "Frame/Trace.h"
#include "Server/RegistryLookup.h"
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"
#include "ZOA/Framework/Bridges/BridgeInfo.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

namespace Factory = BridgeErrors::Factory;
namespace Interface = BridgeErrors::Interface;

ZOABinProxy* self(ZOABinaryObject* object) { return ZOABinProxy::fromObject(object); }

// Any peer that holds one of this process's texts can make the line repeat.
ThrottledLine& refusedAtHome() {
  static ThrottledLine line;
  return line;
}

std::shared_ptr<ThriftRpcBridgeData> sharedRecord(ThriftRpcBridgeData* bridge) {
  std::shared_ptr<ThriftRpcBridgeData> share = shareOf(bridge);
  if (!share) {
    raiseSystemException(BridgeErrors::kBridgeError, "ThriftRpcBridge: ZOABinProxy needs a shared bridge data record");
  }
  return share;
}

}  // namespace

ZOABinProxy* ZOABinProxy::fromObject(ZOABinaryObject* object) {
  if (!isBridgeProxy(object)) return nullptr;
  // Only this bridge marks its objects with its kind, and all of them are proxies.
  return static_cast<ZOABinProxy*>(object);
}

int32_t ZOABinProxy::goc() const { return m_bridge->config.objectCount(); }

int32_t ZOABinProxy::getProxy(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode,
                              const ZOAReferenceHolder* holder, ZOABinaryObject** out) {
  const bool given = holder != nullptr && holder->length > 0;
  return getProxy(bridge, std::move(typeCode), given ? holder->text : nullptr,
                  given ? static_cast<size_t>(holder->length) : 0, out);
}

int32_t ZOABinProxy::getProxy(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode, const char* text,
                              size_t length, ZOABinaryObject** out) {
  if (out != nullptr) *out = nullptr;
  if (!typeCode || !typeCode->isValid()) return Factory::kNoTypeCode;
  const std::string& name = typeCode->getName();
  const int32_t goc = bridge != nullptr ? bridge->config.objectCount() : 0;
  ZOA_TRACE(kTraceSp, "ZOABinProxy::getProxy()" << ", name=" << name << ", GOC=" << goc);

  // Read as the bridge reads every received reference text; one over the bounds is
  // refused before it is copied.
  const ReferenceText reference = ReferenceText::parse(text, length);
  if (!reference.ok || bridge == nullptr || out == nullptr) {
    // A caller without a record or an out pointer gets the line of a malformed text.
    ZOA_TRACE_ALWAYS("*** ZOABinProxy::getProxy(), name=" << name << ", "
                     << (reference.ok ? ReferenceText().faultText() : reference.faultText()));
    ZOA_TRACE(kTraceSp, "ZOABinProxy::getProxy()" << ", name=" << name << ", returning with errors");
    return Factory::kNotMade;
  }

  if (bridge->proxyOptimization && reference.pid == Bridges::BridgeSupport::getProcessID()) {
    // The object itself, when this process exported it under the text's own reference
    // and still offers it as the interface asked for; the registry adds the caller's
    // reference while the stub (and with it the object) cannot go, and gives back a
    // reference held for the text, if one was (see ThriftServerUtil::takeExportedObject).
    const ZOA_POR por = RegistryLookup::porFromString(reference.porText);
    const HomeObject home = RegistryLookup::takeExportedObject(
        por, reinterpret_cast<const void*>(static_cast<uintptr_t>(reference.address)), *typeCode);
    if (home.object != nullptr) {
      *out = home.object;
      ZOA_TRACE(kTraceSp, "ZOABinProxy::getProxy()" << ", name=" << name
                                                    << ", optimization returning existing chain");
      return Factory::kLocalObject;
    }
    if (home.found) {
      // Handed out as it is, the object would run its own methods for the interface's
      // indexes and read their arguments in the wrong layout.
      refusedAtHome().write("*** ZOABinProxy::getProxy(), name=" + name +
                            ", the reference text leads home to an object offered as " +
                            home.offeredAs + ", which has no " + name + " interface");
      ZOA_TRACE(kTraceSp, "ZOABinProxy::getProxy()" << ", name=" << name << ", returning with errors");
      return Factory::kNotMade;
    }
  }

  try {
    ZOABinProxy* proxy =
        new ZOABinProxy(bridge, typeCode, reference.porText, reference.pid, reference.address);
    *out = proxy->object();
  } catch (...) {
    ZOA_TRACE(kTraceSp, "ZOABinProxy::getProxy()" << ", name=" << name << ", returning with errors");
    return Factory::kNotMade;
  }
  ZOA_TRACE(kTraceSp, "ZOABinProxy::getProxy()" << ", name=" << name << ", returning proxy");
  return Factory::kMade;
}

ZOABinProxy::ZOABinProxy(ThriftRpcBridgeData* bridge, const TypeCodeRef& typeCode,
                         const std::string& porText, int64_t originPid, uint64_t originObject)
    : ZOABinaryObject{&ZOABinProxy::addReferenceProxy, &ZOABinProxy::releaseReferenceProxy,
                      &ZOABinProxy::getInterfaceProxy, &ZOABinProxy::invokeMethod, kBridgeKind},
      m_originPid(originPid),
      m_originObject(reinterpret_cast<void*>(static_cast<uintptr_t>(originObject))),
      m_bridge(sharedRecord(bridge)),
      m_handle(std::make_unique<RpcProxyPtr>(porText)),
      m_typeCode(typeCode),
      m_methods(*m_typeCode),
      m_porText(m_handle->text()) {
  // Nothing below throws once the count is up: the destructor, which takes it down and
  // gives the remote reference back, runs only for a completed construction.
  m_bridge->config.countObjects(1);
  try {
    ZOA_TRACE(kTraceSp, "ZOABinProxy::ZOABinProxy(" << static_cast<const void*>(this)
                                                    << ") constructor for " << m_typeCode->getName()
                                                    << ", zoapor=" << m_porText << ", GOC=" << goc());
    m_handle->addReference();
    Bridges::BridgeInfo::getBridgeInfo().incrProxyCount(m_bridge->statIndex);
  } catch (...) {
    // The owner may hold a reference for this proxy now: a trace line or a statistics
    // count that could not be written must not lose it.
  }
}

ZOABinProxy::~ZOABinProxy() {
  try {
    ZOA_TRACE(kTraceSp, "ZOABinProxy::~ZOABinProxy(" << static_cast<const void*>(this)
                                                     << ") destructor for " << m_typeCode->getName()
                                                     << ", zoapor=" << m_porText << ", GOC=" << goc());
    m_handle->releaseReference();
  } catch (...) {
    // The handle traces its own failures; only a trace line can get here.
  }
  m_handle.reset();
  m_bridge->config.countObjects(-1);
  // The record's share goes last, with the members: this may be what frees the record.
}

void ZOABinProxy::addReferenceProxy(ZOABinaryObject* object) {
  ZOABinProxy* proxy = self(object);
  if (proxy == nullptr) return;
  const int32_t count = proxy->m_refCount.fetch_add(1) + 1;
  ZOA_TRACE(kTraceSp, "ZOABinProxy::addReferenceProxy(" << static_cast<const void*>(proxy) << ","
                                                        << proxy->m_porText
                                                        << "), name=" << proxy->m_typeCode->getName()
                                                        << ", refCount=" << count
                                                        << ", GOC=" << proxy->goc());
}

void ZOABinProxy::releaseReferenceProxy(ZOABinaryObject* object) {
  ZOABinProxy* proxy = self(object);
  if (proxy == nullptr) return;
  const int32_t count = proxy->m_refCount.fetch_sub(1) - 1;
  ZOA_TRACE(kTraceSp, "ZOABinProxy::releaseReferenceProxy(" << static_cast<const void*>(proxy) << ","
                                                            << proxy->m_porText
                                                            << "), name=" << proxy->m_typeCode->getName()
                                                            << ", refCount=" << count
                                                            << ", GOC=" << proxy->goc());
  // Exactly one release sees 0; a count below 0 is a caller's surplus release, and
  // destroying again would free the proxy twice.
  if (count == 0) delete proxy;
}

int32_t ZOABinProxy::getInterfaceProxy(ZOABinaryObject* object, const ZOAString* interfaceName,
                                       ZOABinaryObject** out) {
  if (out != nullptr) *out = nullptr;
  ZOABinProxy* proxy = self(object);
  if (proxy == nullptr) return Interface::kUnavailable;
  return proxy->requestInterface(interfaceName != nullptr ? Values::getString(*interfaceName) : std::string(),
                             out);
}

int32_t ZOABinProxy::requestInterface(const std::string& name, ZOABinaryObject** out) {
  ZOA_TRACE(kTraceSp, "ZOABinProxy::getInterfaceProxy(" << static_cast<const void*>(this) << ","
                                                        << m_porText << "), name=" << name
                                                        << ", GOC=" << goc());
  if (name == kProxyChainProbe) {
    // The owner's stub continues the probe along its own chain; the answer is of no use.
    ZOA_TRACE(kTraceSp, "B(Thrift)->");
    std::string ignored;
    m_handle->getInterface(name, ignored);
    return 0;
  }
  TypeCodeRef typeCode = getCachedTypeCode_20_0(name, false);
  if (!typeCode || !typeCode->isValid()) return Interface::kUnavailable;

  // A peer that does not know the type must load it before it can offer the interface;
  // when the peer cannot be asked, getInterface below reports what went wrong.
  if (m_handle->checkTypeCode(name) == 0 &&
      m_handle->pushTypeCode(name, typeCode->getXMLDefinition(true)) != 0) {
    return kTypePushRefused;
  }

  std::string text;
  const int32_t answer = m_handle->getInterface(name, text);
  if (answer != 0) return answer;
  // The answer is read where it is: a text over the bound is refused before any copy.
  ZOABinaryObject* found = nullptr;
  const int32_t made = getProxy(m_bridge.get(), std::move(typeCode), text.data(), text.size(), &found);
  // A get-interface operation answers with one reference added for the caller, as every
  // ZOABinary object does (the exported stub adopts the answer): a new proxy gets it
  // here, the local object already carries it.
  if (found != nullptr && made == Factory::kMade) found->addReference(found);
  if (out != nullptr) {
    *out = found;
  } else if (found != nullptr) {
    found->releaseReference(found);  // nobody takes the answer
  }
  return found != nullptr ? 0 : Interface::kNoObject;
}

ZOA_POR ZOABinProxy::copyReference(bool hold) const {
  if (hold) m_handle->holdReference();
  return m_handle->por();
}

std::string ZOABinProxy::originReferenceText(const ZOA_POR& por) const {
  return std::to_string(m_originPid) + " " +
         std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m_originObject))) +
         ReferenceText::kSeparator + RegistryLookup::porToString(por);
}

void ZOABinProxy::invokeMethod(ZOABinaryObject* object, int32_t methodIndex, void** args,
                               void* returnSpace, ZOAExceptionRecord* exception) {
  ZOABinProxy* proxy = self(object);
  if (proxy == nullptr) {
    if (exception != nullptr) {
      Values::setSystemException(*exception, BridgeErrors::kBridgeError,
                                 "ThriftRpc Bridge: invoke called on an object that is not a proxy");
    }
    return;
  }
  proxy->invokeRemote(methodIndex, args, returnSpace, exception);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
