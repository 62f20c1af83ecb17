#include "Server/RpcProxy.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "Frame/BridgeErrors.h"
#include "Frame/BridgeKind.h"
#include "Frame/ReclaimSettings.h"
#include "Frame/SubsystemLinks.h"
#include "Frame/TextReaderScope.h"
#include "Frame/ThriftRpcBridgeData.h"
#include "Frame/Trace.h"
#include "Server/ThriftServerUtil.h"
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"
#include "ZOA/Framework/Bridges/BridgeInfo.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// A host String holding a copy of a text, for the object's get-interface operation.
class HostString {
 public:
  explicit HostString(const std::string& text) { Values::setString(m_value, text); }
  ~HostString() { ZOA_DestroyBinary(getTC_ZOA_ZOAString_20_0(), &m_value); }
  HostString(const HostString&) = delete;
  HostString& operator=(const HostString&) = delete;
  const ZOAString* get() const { return &m_value; }

 private:
  ZOAString m_value{0, 0, nullptr};
};

// Checked before any member takes a reference, so a refused construction leaves nothing.
std::shared_ptr<ThriftRpcBridgeData> checkedBridge(ThriftRpcBridgeData* bridge, const TypeCodeRef& typeCode,
                                                   const ZOABinaryObject* object) {
  if (bridge == nullptr) {
    raiseSystemException(BridgeErrors::kBridgeError, "ThriftRpcBridge: RpcProxy needs the bridge data record");
  }
  std::shared_ptr<ThriftRpcBridgeData> share = shareOf(bridge);
  if (!share) {
    raiseSystemException(BridgeErrors::kBridgeError, "ThriftRpcBridge: RpcProxy needs a shared bridge data record");
  }
  if (!typeCode || !typeCode->isValid()) {
    raiseSystemException(BridgeErrors::kBridgeError, "ThriftRpcBridge: RpcProxy needs a valid interface type code");
  }
  if (object == nullptr) {
    raiseSystemException(BridgeErrors::kBridgeError, "ThriftRpcBridge: RpcProxy cannot export a null object of " +
                                           typeCode->getName());
  }
  return share;
}

}  // namespace

RpcProxy::ObjectCount::ObjectCount(BridgeConfigLink& link) : m_link(link) { m_link.countObjects(1); }

RpcProxy::ObjectCount::~ObjectCount() { m_link.countObjects(-1); }

RpcProxy::RpcProxy(ThriftRpcBridgeData* bridge, const TypeCodeRef& typeCode, ZOABinaryObject* object,
                   StubRef* creatorHold, const std::string* inheritedImplementation)
    : m_bridge(checkedBridge(bridge, typeCode, object)),
      m_typeCode(typeCode),
      m_objectCount(m_bridge->config),
      m_object(Component::ObjectRef::retain(object)),
      m_interfaceName(typeCode->getName()),
      m_implementationName(askImplementationName(inheritedImplementation)) {
  // The POR and its text are complete before the stub enters the table, and entering
  // it is the last step that can fail: a peer may hold the stub from that moment, and a
  // construction that failed afterwards would free memory the peer still uses.
  ThriftServerUtil::getInstance().registerProxy(m_por, *this, creatorHold, &m_zoapor);
  try {
    ZOA_TRACE(kTraceRp, "RpcProxy::RpcProxy(" << pointerText(this) << ") constructor for "
                                              << m_interfaceName << ", zoapor=" << m_zoapor
                                              << ", GOC=" << goc());
    Bridges::BridgeInfo::getBridgeInfo().incrProxyCount(m_bridge->statIndex);
  } catch (...) {
    // The stub is registered and may be in a peer's hands: a trace line or a statistics
    // count that could not be written must not end the construction now.
  }
}

RpcProxy::~RpcProxy() {
  ZOA_TRACE(kTraceRp, "RpcProxy::~RpcProxy(" << pointerText(this) << ") destructor for "
                                             << m_interfaceName << ", zoapor=" << m_zoapor
                                             << ", GOC=" << goc());
}

std::string RpcProxy::pointerText(const void* address) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(address));
  return text;
}

std::string RpcProxy::referenceText(const void* object, const std::string& zoapor) {
  return std::to_string(Bridges::BridgeSupport::getProcessID()) + " " +
         std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object))) +
         "__Thrift__" + zoapor;
}

std::string RpcProxy::cutImplementationName(const std::string& answer) {
  const size_t colon = answer.rfind(':');
  return colon == std::string::npos ? answer : answer.substr(0, colon);
}

int32_t RpcProxy::goc() const { return m_bridge->config.objectCount(); }

bool RpcProxy::validMethod(int32_t methodIndex) const {
  return methodIndex >= 0 && static_cast<uint32_t>(methodIndex) < m_typeCode->getMethodCount();
}

std::string RpcProxy::methodName(int32_t methodIndex) const {
  return validMethod(methodIndex) ? m_typeCode->getMethodName(static_cast<uint32_t>(methodIndex))
                                  : std::string();
}

ZOAUUID RpcProxy::interfaceId() const { return m_typeCode->getUUID(); }

std::string RpcProxy::askImplementationName(const std::string* inheritedImplementation) const {
  const std::string& fallback =
      inheritedImplementation != nullptr ? *inheritedImplementation : m_interfaceName;
  const int32_t index = m_typeCode->findMethod("getImplName");
  if (index < 0) return fallback;
  const auto method = static_cast<uint32_t>(index);
  const ZOATypeCode_20_0* returnType = m_typeCode->getMethodReturnType(method);
  if (m_typeCode->getParameterCount(method) != 0 || returnType == nullptr ||
      returnType->getKind() != tk_string) {
    ZOA_TRACE_ALWAYS("*** RpcProxy: " << m_interfaceName
                                      << ".getImplName is not a String method without parameters;"
                                         " the object is exported as "
                                      << fallback);
    return fallback;
  }
  ZOAString answer{0, 0, nullptr};
  ZOAExceptionRecord exception{};
  std::string text;
  bool raised = false;
  try {
    ZOABinaryObject* object = m_object.get();
    object->invoke(object, index, nullptr, &answer, &exception);
    raised = Values::isRaised(exception);
    if (!raised) text = Values::getString(answer);
  } catch (const std::exception&) {
    raised = true;  // a foreign object let an exception out of its invoke operation
  } catch (...) {
    raised = true;
  }
  ZOA_DestroyBinary(getTC_ZOA_ZOAString_20_0(), &answer);
  ZOA_DestroyBinary(getTC_ZOA_ZOAException_20_0(), &exception);
  if (raised) {
    ZOA_TRACE_ALWAYS("*** RpcProxy: " << m_interfaceName
                                      << ".getImplName failed; the object is exported as "
                                      << fallback);
    return fallback;
  }
  return cutImplementationName(text);
}

int32_t RpcProxy::refCount() const {
  StubTable::CountLock lock(ThriftServerUtil::getInstance().stubs());
  return m_refCount;
}

int32_t RpcProxy::holdCount() const {
  StubTable::CountLock lock(ThriftServerUtil::getInstance().stubs());
  return m_holdCount;
}

void RpcProxy::addReference() {
  StubTable::CountLock lock(ThriftServerUtil::getInstance().stubs());
  if (m_holdCount > 0) {
    --m_holdCount;  // claims the reference that holdReference took in advance
  } else {
    ++m_refCount;
  }
  ZOA_TRACE(kTraceRp, "RpcProxy::addReference(" << pointerText(this) << "," << m_zoapor
                                                << "), name=" << m_interfaceName
                                                << ", refCount=" << m_refCount << ", GOC=" << goc());
}

void RpcProxy::holdReference() {
  StubTable::CountLock lock(ThriftServerUtil::getInstance().stubs());
  ++m_refCount;
  ++m_holdCount;
  ZOA_TRACE(kTraceRp, "RpcProxy::holdReference(" << pointerText(this) << "," << m_zoapor
                                                 << "), name=" << m_interfaceName
                                                 << ", refCount=" << m_refCount << ", GOC=" << goc());
}

void RpcProxy::releaseReference() {
  StubTable& table = ThriftServerUtil::getInstance().stubs();
  // Declared before the lock, so dropped after it: a stub whose life ends here is
  // destroyed unlocked (when no caller further up holds another hold on it).
  StubRef dying;
  StubTable::CountLock lock(table);
  ZOA_TRACE(kTraceRp, "RpcProxy::releaseReference(" << pointerText(this) << "," << m_zoapor
                                                    << "), name=" << m_interfaceName
                                                    << ", refCount=" << m_refCount - 1
                                                    << ", GOC=" << goc());
  // With the lock still held the registry takes the stub out of the table, so no other
  // thread can find it; it is destroyed when the last in-use holder lets go. Nothing of
  // the stub may be touched after this call.
  if (--m_refCount <= 0) dying = table.endStubLife(*this);
}

bool RpcProxy::releaseHeldReference() {
  StubTable& table = ThriftServerUtil::getInstance().stubs();
  StubRef dying;  // dropped after the lock, as in releaseReference
  StubTable::CountLock lock(table);
  if (m_holdCount <= 0) return false;
  --m_holdCount;
  ZOA_TRACE(kTraceRp, "RpcProxy::releaseReference(" << pointerText(this) << "," << m_zoapor
                                                    << "), name=" << m_interfaceName
                                                    << ", refCount=" << m_refCount - 1
                                                    << ", GOC=" << goc());
  if (--m_refCount <= 0) dying = table.endStubLife(*this);
  return true;
}

bool RpcProxy::checkTypeCode(const std::string& tcName) {
  const TypeCodeRef typeCode = getCachedTypeCode_20_0(tcName, false);
  const bool found = typeCode && typeCode->isValid();
  ZOA_TRACE(kTraceRp, "RpcProxy::checkTypeCode(" << pointerText(this) << "," << m_zoapor
                                                 << "), name=" << boundedPeerText(tcName)
                                                 << ", found=" << (found ? 1 : 0)
                                                 << ", refCount=" << refCount() << ", GOC=" << goc());
  return found;
}

int32_t RpcProxy::pushTypeCode(const std::string& tcName, const std::string& tcXML) {
  ZOA_TRACE(kTraceRp, "RpcProxy::pushTypeCode(" << pointerText(this) << "," << m_zoapor
                                                << "), name=" << boundedPeerText(tcName) << ", refCount="
                                                << refCount() << ", GOC=" << goc());
  try {
    TypeCodes::loadXMLTypeCodesFromString_20_0(tcXML, true, nullptr);
  } catch (...) {
    ZOA_TRACE_ALWAYS("*** error 1: RpcProxy::pushTypeCode: loadXMLTypeCodesFromString("
                     << boundedPeerText(tcXML) << ") failed");
    return 1;
  }
  return 0;
}

int32_t RpcProxy::getInterface(const std::string& intfName, std::string& sPOR) {
  ZOA_TRACE(kTraceRp, "RpcProxy::getInterface(" << pointerText(this) << "," << m_zoapor
                                                << ", sPOR=" << sPOR << ", intfName=" << boundedPeerText(intfName)
                                                << "), name=" << m_interfaceName << ", refCount="
                                                << refCount() << ", GOC=" << goc());
  sPOR.clear();
  ZOABinaryObject* object = m_object.get();
  int32_t result = 0;
  Component::ObjectRef answered;
  try {
    const HostString name(intfName);
    ZOABinaryObject* out = nullptr;
    result = object->getInterface(object, name.get(), &out);
    // What the object hands back carries a reference for this caller.
    answered = Component::ObjectRef::adopt(out);
  } catch (...) {
    result = 2;  // only the copy of the name into host memory can fail here
  }

  if (intfName == kProxyChainProbe) {
    // A chain of proxies traces its links this way; the answer is of no interest.
    ZOA_TRACE(kTraceRp, "P(Thrift)->");
    return 0;
  }
  if (result == 0 && !answered) result = 1;  // success without an object is no success
  if (result != 0) {
    ZOA_TRACE_ALWAYS("*** error " << result << ": RpcProxy::getInterface: failed, returning empty string");
    return result;
  }
  TypeCodeRef typeCode = getCachedTypeCode_20_0(intfName, false);
  if (!typeCode || !typeCode->isValid()) {
    ZOA_TRACE_ALWAYS("*** error 2: RpcProxy::getInterface('"
                     << boundedPeerText(intfName) << "') failed to get cached typecode, returning empty string");
    return 2;
  }
  ZOAReferenceHolder* holder = nullptr;
  // The new stub takes its own reference on the answered object; ours goes with `answered`.
  // It is offered as another face of this stub's object, under this implementation name
  // unless its own interface answers one.
  if (getProxy(m_bridge.get(), std::move(typeCode), answered.get(), &holder, &m_implementationName) != 0 ||
      holder == nullptr) {
    ZOA_TRACE_ALWAYS("*** error 3: RpcProxy::getInterface('"
                     << boundedPeerText(intfName) << "') getProxy() failed, returning empty string");
    return 3;
  }
  sPOR.assign(holder->text != nullptr ? holder->text : "",
              holder->length > 0 ? static_cast<size_t>(holder->length) : 0);
  Bridges::freeReferenceHolder(holder);
  ZOA_TRACE(kTraceRp, "RpcProxy::getInterface(" << boundedPeerText(intfName) << ") returning " << sPOR);
  return 0;
}

int32_t RpcProxy::getProxy(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode,
                           ZOABinaryObject* object, ZOAReferenceHolder** holder,
                           const std::string* inheritedImplementation) {
  if (holder != nullptr) *holder = nullptr;
  if (!typeCode || !typeCode->isValid()) {
    ZOA_TRACE_ALWAYS("***error 1: RpcProxy::getProxy(return value sPOR=[null]");
    return BridgeErrors::Factory::kNoTypeCode;
  }
  ZOA_TRACE(kTraceRp, "RpcProxy::getProxy - Return ThriftRpc->ZOABin proxy for interface "
                          << typeCode->getName());
  if (bridge != nullptr && bridge->proxyOptimization) {
    if (isBridgeProxy(object)) {
      // The receiver talks to the owner directly: the text is the one the proxy was
      // made from, and the owner keeps the object for it until the receiver's own
      // addReference claims the reference held here.
      try {
        if (holder == nullptr) {
          raiseSystemException(BridgeErrors::kBridgeError, "ThriftRpcBridge: RpcProxy::getProxy needs an out holder");
        }
        const std::string text = passOnRemoteProxy(object);
        *holder = Bridges::newReferenceHolder(text);
        ZOA_TRACE(kTraceRp, "RpcProxy::getProxy: optimization sPOR=" << text);
        return BridgeErrors::Factory::kMade;
      } catch (...) {
        ZOA_TRACE_ALWAYS("*** error 2: RpcProxy::getProxy(), returning sPOR=[null]");
        return BridgeErrors::Factory::kNotMade;
      }
    }
  }
  try {
    if (holder == nullptr) {
      raiseSystemException(BridgeErrors::kBridgeError, "ThriftRpcBridge: RpcProxy::getProxy needs an out holder");
    }
    // From here on the registry owns the stub (see ExportedStub.h): it lives in the table
    // until its peers' references are gone. The hold keeps it alive while this function
    // still reads it, should a peer end its life at once.
    StubRef hold;
    RpcProxy* stub = new RpcProxy(bridge, typeCode, object, &hold, inheritedImplementation);
    try {
      // Noted before the text leaves: with TbReclaimDeadPeers a stub made for a reply or
      // for the inputs of a call goes with its reader's run should that run never claim it.
      if (ReclaimSettings::reclaimDeadPeers()) {
        ThriftServerUtil::getInstance().stubs().noteText(*stub, TextReaderScope::current());
      }
      const std::string text = referenceText(object, stub->zoapor());
      *holder = Bridges::newReferenceHolder(text);
      ZOA_TRACE(kTraceRp, "RpcProxy::getProxy: sPOR=" << text);
    } catch (...) {
      // No peer learns this stub's reference: end its life now, or it would stay in the
      // table for good, holding its reference on the object. The hold destroys it.
      if (*holder != nullptr) {
        Bridges::freeReferenceHolder(*holder);
        *holder = nullptr;
      }
      // The registry's hold goes at once; the stub itself goes with `hold`.
      (void)ThriftServerUtil::getInstance().stubs().endStubLife(*stub);
      throw;
    }
    return BridgeErrors::Factory::kMade;
  } catch (const ZOAException_20& e) {
    ZOA_TRACE_ALWAYS("*** error 2: RpcProxy::getProxy(), returning sPOR=[null]");
    ZOA_TRACE(kTraceRp, "RpcProxy::getProxy: " << e.getText());
  } catch (...) {
    ZOA_TRACE_ALWAYS("*** error 2: RpcProxy::getProxy(), returning sPOR=[null]");
  }
  return BridgeErrors::Factory::kNotMade;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
