// Feeds arbitrary bytes, as the whole of one connection, into the BridgeServer processor
// through the same stack a real server connection reads with (the incoming transport and
// protocol factory, the guarded processor) and a handler that serves this process's
// unsecure server port. Each input gets a calculator and an echo servant exported
// afresh (BridgeFuzzCases.h says how seeds name them); afterwards every stub still in
// the table is released until its life ends. Then nothing the input caused may be left:
// no stub in the table, no bridge object counted, the components back at their own one
// reference, every host allocator block given back. A process that dies, an escaping
// exception, or the run's -timeout and -rss_limit_mb, are findings too.
//
// The registry's servers start once, for the process: the fuzzer must run inside the
// private network namespace (tools/netns_exec.sh), where the address the registry
// publishes is on loopback and references to other addresses fail at once.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <thrift/Thrift.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportUtils.h>

#include "BridgeFuzzCases.h"
#include "BridgeServer.h"
#include "Frame/ThriftRpcBridgeData.h"
#include "Marshal/ConverterTables.h"
#include "samples/Calculator.h"
#include "samples/EchoServant.h"
#include "Server/BridgeServerHandler.h"
#include "Server/ExportedStub.h"
#include "Server/GuardedProcessor.h"
#include "Server/IncomingProtocolFactory.h"
#include "Server/IncomingTransport.h"
#include "Server/RpcProxy.h"
#include "Server/ThriftServerUtil.h"
#include "support/TestCertificates.h"
#include "ZOA/Component/LocalObject.h"
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"
#include "ZOA/Framework/Bridges/BridgeInfo.h"
#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bridge server fuzzer: %s\n", what.c_str());
  std::abort();
}

// Everything that lives for the process: the bridge record, the servers, the
// components, the processor and its handler.
struct FuzzSetup {
  ZOA::Framework::Bridges::BridgeConfig config;
  // Shared, as initialisation makes it: every proxy and stub holds a share.
  const std::shared_ptr<thr::ThriftRpcBridgeData> bridgeShare = std::make_shared<thr::ThriftRpcBridgeData>();
  thr::ThriftRpcBridgeData& bridge = *bridgeShare;
  ZOA::Component::LocalObjectRef calculator;
  ZOA::Component::LocalObjectRef echo;
  ZOA::TypeCodeRef calculatorType;
  ZOA::TypeCodeRef echoType;
  int32_t port = -1;
  std::string portText;
  std::shared_ptr<thr::BridgeServerHandler> handler;
  std::shared_ptr<apache::thrift::TProcessor> processor;
  thr::IncomingProtocolFactory protocols;
  std::shared_ptr<thr::IncomingTransport::Factory> transports;

  FuzzSetup() {
    const char* inNetns = std::getenv("ZOA_IN_NETNS");
    if (inNetns == nullptr || std::string(inNetns) != "1") {
      fail("run me inside the private network namespace (tools/netns_exec.sh)");
    }
    // The registry starts its kwe-secure server beside the unsecure one, and that needs
    // a kernel identity.
    const zoatest::TestCertificates& certificates = zoatest::TestCertificates::get();
    ::setenv("CertDir", certificates.userDir().c_str(), 1);
    ::setenv("Resource", certificates.resourceWith().c_str(), 1);

    bridge.name = "ZOAThriftRpcBridge";
    bridge.statIndex =
        ZOA::Framework::Bridges::BridgeInfo::getBridgeInfo().getBridgeStatIndex("ThriftRpc");
    bridge.config.attach(&config);
    thr::fillConverterTables(bridge);

    thr::ThriftServerUtil& registry = thr::ThriftServerUtil::getInstance();
    if (registry.startServer(5, nullptr) != 0) fail("the bridge servers did not start");
    port = registry.serverPort(thr::ThriftServerUtil::kSecurityUnsecure);
    portText = std::to_string(port);
    if (portText.size() != std::string(bridge_fuzz::kPortStandIn).size() ||
        registry.sst().size() != std::string(bridge_fuzz::kStampStandIn).size()) {
      fail("the port " + portText + " or the start stamp " + registry.sst() + " has another length");
    }

    calculator = zoasamples::makeCalculator();
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(bridge_fuzz::echoTypesXml(), true, nullptr);
    calculatorType = ZOA::getCachedTypeCode_20_0(zoasamples::kCalculatorInterface, false);
    echoType = ZOA::getCachedTypeCode_20_0(bridge_fuzz::kEchoInterface, false);
    if (!calculatorType || !echoType) fail("the components' interfaces are not loaded");
    echo = zoasamples::makeEchoServant(echoType);

    handler = std::make_shared<thr::BridgeServerHandler>();
    handler->setPort(port);
    processor = std::make_shared<thr::GuardedProcessor>(
        std::make_shared<thr::BridgeServerProcessor>(handler));
    transports = std::make_shared<thr::IncomingTransport::Factory>();
  }

  // The reference of a new stub of `object` under `type`.
  std::string exportObject(const ZOA::TypeCodeRef& type, ZOABinaryObject* object) {
    ZOAReferenceHolder* holder = nullptr;
    if (thr::RpcProxy::getProxy(&bridge, type, object, &holder) != 0 || holder == nullptr) {
      fail("a component could not be exported");
    }
    const std::string text(holder->text, static_cast<size_t>(holder->length));
    ZOA::Framework::Bridges::freeReferenceHolder(holder);
    const size_t at = text.find("__Thrift__");
    if (at == std::string::npos) fail("an export's text names no POR: " + text);
    const std::string reference = thr::ThriftServerUtil::porFromString(text.substr(at + 10)).reference;
    if (reference.size() != bridge_fuzz::kReferenceLength) fail("a reference of another length: " + reference);
    return reference;
  }

  // Releases every stub in the table until its life ends (the input may have added
  // references, held them, or made new stubs by passing objects back).
  void releaseAllStubs() {
    thr::ThriftServerUtil& registry = thr::ThriftServerUtil::getInstance();
    std::vector<thr::ZOA_POR> pors;
    registry.stubs().forEach(
        [&pors](const std::string&, thr::ExportedStub& stub) { pors.push_back(stub.por()); });
    for (const thr::ZOA_POR& por : pors) {
      // An input of n bytes can add fewer than n references.
      for (int i = 0; i < (1 << 24); ++i) {
        try {
          registry.changeStubCount(por, port, &thr::ExportedStub::releaseReference);
        } catch (const thr::ThrException&) {
          break;  // its life has ended
        }
      }
    }
  }
};

FuzzSetup& setup() {
  static FuzzSetup s;
  return s;
}

void replaceAll(std::string& bytes, const std::string& standIn, const std::string& reference) {
  for (size_t at = bytes.find(standIn); at != std::string::npos; at = bytes.find(standIn, at)) {
    bytes.replace(at, standIn.size(), reference);
    at += reference.size();
  }
}

// One connection: requests are processed until the bytes end or the server would
// close the connection, as the server's connection loop does.
void serveConnection(std::string& bytes) {
  FuzzSetup& s = setup();
  auto memory = std::make_shared<apache::thrift::transport::TMemoryBuffer>(
      reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  auto input = s.protocols.getProtocol(s.transports->getTransport(memory));
  auto output = s.protocols.getProtocol(
      s.transports->getTransport(std::make_shared<apache::thrift::transport::TNullTransport>()));
  for (;;) {
    try {
      if (!s.processor->process(input, output, nullptr)) return;
    } catch (const apache::thrift::TException&) {
      return;  // end of the bytes, or a message the connection ends on
    }
  }
}

int32_t referencesOf(const ZOA::Component::LocalObjectRef& object) {
  return ZOA::Component::LocalObject::fromObject(object.get())->referenceCount();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetup& s = setup();
  thr::ThriftServerUtil& registry = thr::ThriftServerUtil::getInstance();
  const int64_t live = ZOA::Memory::liveBlocks();
  {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    replaceAll(bytes, bridge_fuzz::kCalculatorStandIn, s.exportObject(s.calculatorType, s.calculator.get()));
    replaceAll(bytes, bridge_fuzz::kEchoStandIn, s.exportObject(s.echoType, s.echo.get()));
    replaceAll(bytes, bridge_fuzz::kPortStandIn, s.portText);
    replaceAll(bytes, bridge_fuzz::kStampStandIn, registry.sst());
    serveConnection(bytes);
    s.releaseAllStubs();
  }
  if (registry.proxyCount() != 0) fail("stubs left in the table: " + std::to_string(registry.proxyCount()));
  if (s.config.objectCount.load() != 0) {
    fail("bridge objects left: " + std::to_string(s.config.objectCount.load()));
  }
  if (referencesOf(s.calculator) != 1 || referencesOf(s.echo) != 1) {
    fail("a component's references changed: calculator " + std::to_string(referencesOf(s.calculator)) +
         ", echo " + std::to_string(referencesOf(s.echo)));
  }
  if (ZOA::Memory::liveBlocks() != live) {
    fail("host allocator blocks leaked: " + std::to_string(ZOA::Memory::liveBlocks() - live));
  }
  return 0;
}
