#include "Server/BridgeServerHandler.h"

#include <algorithm>
#include <sstream>
#include <thread>

#include "Frame/BridgeErrors.h"
#include "Frame/BridgeFigures.h"
#include "Frame/PeerIdentity.h"
#include "Frame/TextReaderScope.h"
#include "Frame/Trace.h"
#include "Marshal/OutgoingBlob.h"
#include "Server/ExportedStub.h"
#include "Server/ThriftServerUtil.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

bool exceedsPeerTextBound(const std::string& text) { return text.size() > kPeerTextBound; }

// The POR text of a request for trace lines: every piece of it comes from the peer, so
// each is quoted only up to the bound (a request's POR of normal size reads as it is).
std::string tracedPor(const ZOA_POR& por) {
  const auto& attributes = por.serverInfo.attributes;
  const bool oversized =
      exceedsPeerTextBound(por.serverInfo.ep.addr) || exceedsPeerTextBound(por.reference) ||
      std::any_of(attributes.begin(), attributes.end(), [](const auto& attribute) {
        return exceedsPeerTextBound(attribute.first) || exceedsPeerTextBound(attribute.second);
      });
  if (!oversized) return ThriftServerUtil::porToString(por);
  ZOA_POR bounded;
  bounded.serverInfo.ep.addr = boundedPeerText(por.serverInfo.ep.addr);
  bounded.serverInfo.ep.port = por.serverInfo.ep.port;
  bounded.reference = boundedPeerText(por.reference);
  for (const auto& attribute : attributes) {
    bounded.serverInfo.attributes[boundedPeerText(attribute.first)] =
        boundedPeerText(attribute.second);
  }
  return ThriftServerUtil::porToString(bounded);
}

// The entry line of a service method; a message of its own, without the "pid[" prefix,
// so traceLine's escaping of the peer's text is done here.
void traceEntry(const char* operation, const ZOA_POR& por) {
  if (!traceOn(kTracePp)) return;
  std::ostringstream text;
  text << "BridgeServerHandler::" << operation << "(" << tracedPor(por) << ")"
       << ", tid=" << std::this_thread::get_id();
  traceRaw(escapeControls(text.str()) + "\n");
}

}  // namespace

BridgeServerHandler::BridgeServerHandler() {
  ZOA_TRACE(kTraceUs, "BridgeServerHandler::BridgeServerHandler()");
}

BridgeServerHandler::~BridgeServerHandler() {
  ZOA_TRACE(kTraceUs, "BridgeServerHandler::~BridgeServerHandler()");
}

void BridgeServerHandler::setPort(int32_t port) { m_port = port; }

// The three reference-count calls look the stub up and change its count as one step
// of the registry (changeStubCount), so that a release that ends the stub's life takes
// it out of the table before any other call can find it.

void BridgeServerHandler::addReference(const ZOA_POR& zoa_por) {
  traceEntry("addReference", zoa_por);
  ThriftServerUtil::getInstance().changeStubCount(zoa_por, m_port, &ExportedStub::addReference);
}

void BridgeServerHandler::holdReference(const ZOA_POR& zoa_por) {
  traceEntry("holdReference", zoa_por);
  ThriftServerUtil::getInstance().changeStubCount(zoa_por, m_port, &ExportedStub::holdReference);
}

void BridgeServerHandler::releaseReference(const ZOA_POR& zoa_por) {
  traceEntry("releaseReference", zoa_por);
  ThriftServerUtil::getInstance().changeStubCount(zoa_por, m_port, &ExportedStub::releaseReference);
}

namespace {

// The run that the request's caller entries name (TbReclaimDeadPeers), with what earlier
// runs of its kernel held reclaimed first (TbUniqueKernelIds); null for a caller that does
// not say who it is. The texts of a reply (getInterface's answer, Interface values among
// invoke's outputs) are on their way to that run, or to nobody in particular.
const PeerIdentity* knownCaller(ThriftServerUtil& registry, const ZOA_POR& por, PeerIdentity* caller) {
  if (!registry.identifyCaller(por, caller)) return nullptr;
  registry.reclaimEarlierRuns(*caller);
  return caller;
}

}  // namespace

int32_t BridgeServerHandler::checkTypeCode(const ZOA_POR& zoa_por, const std::string& tcName) {
  traceEntry("checkTypeCode", zoa_por);
  ThriftServerUtil& registry = ThriftServerUtil::getInstance();
  PeerIdentity caller;
  knownCaller(registry, zoa_por, &caller);
  StubRef stub = registry.lookupProxy(zoa_por, m_port);
  return stub->checkTypeCode(tcName) ? 1 : 0;
}

int32_t BridgeServerHandler::pushTypeCode(const ZOA_POR& zoa_por, const std::string& tcName,
                                          const std::string& tcXML) {
  traceEntry("pushTypeCode", zoa_por);
  ThriftServerUtil& registry = ThriftServerUtil::getInstance();
  PeerIdentity caller;
  knownCaller(registry, zoa_por, &caller);
  StubRef stub = registry.lookupProxy(zoa_por, m_port);
  return stub->pushTypeCode(tcName, tcXML);
}

void BridgeServerHandler::getInterface(std::string& _return, const ZOA_POR& zoa_por,
                                       const std::string& name) {
  traceEntry("getInterface", zoa_por);
  ThriftServerUtil& registry = ThriftServerUtil::getInstance();
  PeerIdentity caller;
  const TextReaderScope reader(knownCaller(registry, zoa_por, &caller));
  StubRef stub = registry.lookupProxy(zoa_por, m_port);
  std::string sPOR;
  // The code is not sent: an empty text tells the peer that the lookup failed.
  stub->getInterface(name, sPOR);
  _return = sPOR;
  ZOA_TRACE(kTraceUs, "BridgeServerHandler::getInterface("
                          << tracedPor(zoa_por) << ", " << boundedPeerText(name)
                          << "), intf_zoa_por=" << _return);
}

void BridgeServerHandler::invoke(OutArg& _return, const ZOA_POR& zoa_por,
                                 const int32_t methodIndex, const std::string& inVals) {
  OutgoingBlob outVals;
  _return.error = invokeInto(zoa_por, methodIndex, inVals, outVals);
  _return.outVals.assign(outVals.settle());
}

int32_t BridgeServerHandler::invokeInto(const ZOA_POR& zoa_por, int32_t methodIndex,
                                        std::string_view inVals, OutgoingBlob& outVals) {
  traceEntry("invoke", zoa_por);
  ThriftServerUtil& registry = ThriftServerUtil::getInstance();
  try {
    PeerIdentity caller;
    const TextReaderScope reader(knownCaller(registry, zoa_por, &caller));
    StubRef stub = registry.lookupProxy(zoa_por, m_port);
    ZOA_TRACE(kTraceFn, "BridgeServerHandler::invoke(" << tracedPor(zoa_por) << ")->"
                                                       << stub->methodName(methodIndex) << "(...)");
    const int32_t error = stub->invokeInto(methodIndex, inVals, outVals);
    if (error != 0) BridgeFigures::countRaisedIn();
    ZOA_TRACE(kTraceUs, "BridgeServerHandler::invoke(" << tracedPor(zoa_por)
                                                       << ", mi=" << methodIndex
                                                       << "), outArgLen=" << outVals.size()
                                                       << ", error=" << error);
    if (traceOn(kTraceHd)) {
      const std::string_view bytes = outVals.settle();
      hexDump("BridgeServerHandler::invoke", bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    return error;
  } catch (const ThrException& e) {
    ZOA_TRACE_ALWAYS("*** BridgeServerHandler::invoke: [" << registry.serverIdFor(zoa_por)
                                                          << "]: caught thrift exception: "
                                                          << e.errorText
                                                          << ", fatal internal error ***");
    throw;
  } catch (const ZOASystemException_20& e) {
    ZOA_TRACE_ALWAYS("*** BridgeServerHandler::invoke: [" << registry.serverIdFor(zoa_por)
                                                          << "]: caught ZOASystemException: "
                                                          << e.getText() << " ***");
    ThriftServerUtil::throwException(BridgeErrors::Peer::kInvokeSystemException, e.getText());
  } catch (...) {
    ZOA_TRACE_ALWAYS("*** BridgeServerHandler::invoke: unknown exception");
    ThriftServerUtil::throwException(BridgeErrors::Peer::kInvokeUnknownException,
                                     BridgeErrors::Peer::kInvokeUnknownExceptionText);
  }
}

int32_t BridgeServerHandler::hackToBypassSelfSignedCertificatesOnFirstCall() {
  ZOA_TRACE(kTraceSi, "*** BridgeServerHandler::hackToBypassSelfSignedCertificatesOnFirstCall called");
  return 0;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
