// Writes the seed corpus of the bridge-server fuzzer: one file per connection, each the
// bytes the generated client sends for well-formed requests of every BridgeServer
// method, with value blobs of every method of the calculator and the echo servant, and
// one longer conversation. The stubs are named by their stand-ins (BridgeFuzzCases.h).
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "BridgeFuzzCases.h"
#include "BridgeServer.h"
#include "Frame/ThriftRpcBridgeData.h"
#include "Marshal/BlobWriter.h"
#include "Marshal/ConverterTables.h"
#include "SeedFile.h"
#include "samples/Calculator.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAValues.h"

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using ZOA::Values::OwnedValue;

namespace {

// The reference that the cache returns is dropped at the end of the statement, so callers hold a
// plain pointer they must not release. The name has to be loaded already, which is why main loads
// both sets of types before it builds any value.
ZOA::ZOATypeCode_20_0* type(const std::string& name) {
  return ZOA::getCachedTypeCode_20_0(name, false).get();  // type codes live for the process
}

// Built on the first call and shared by every blob. Only the converter tables are filled in, since
// writing values here starts no server and exports nothing.
thr::ThriftRpcBridgeData& bridge() {
  static const std::shared_ptr<thr::ThriftRpcBridgeData> data = [] {
    auto d = std::make_shared<thr::ThriftRpcBridgeData>();
    thr::fillConverterTables(*d);
    return d;
  }();
  return *data;
}

// The blob of one value of the named type, as `fill` sets it.
std::string blob(const std::string& typeName, const std::function<void(OwnedValue&)>& fill) {
  ZOA::ZOATypeCode_20_0* t = type(typeName);
  OwnedValue value(t);
  fill(value);
  // A fresh writer for each value keeps the result to that value's bytes alone, so callers can
  // join several blobs with + to form a parameter list.
  thr::BlobWriter writer(&bridge());
  writer.write(t, value.get());
  return writer.bytes();
}

std::string int32(int32_t v) {
  return blob("ZOA.Int32", [v](OwnedValue& value) { value.as<int32_t>() = v; });
}
std::string real64(double v) {
  return blob("ZOA.Real64", [v](OwnedValue& value) { value.as<double>() = v; });
}
std::string text(const std::string& s) {
  return blob("ZOA.ZOAString", [&s](OwnedValue& value) { ZOA::Values::setString(value.as<ZOAString>(), s); });
}
std::string numbers(const std::vector<int32_t>& values) {
  return blob("Demo.Numbers", [&values](OwnedValue& value) {
    // The sequence is allocated inside the owned value, so the elements must be written before
    // this callback returns; blob marshals the value right after it.
    auto* e = static_cast<int32_t*>(ZOA::Values::allocSequence(
        value.as<ZOASequence>(), type("ZOA.Int32"), static_cast<int32_t>(values.size())));
    for (size_t i = 0; i < values.size(); ++i) e[i] = values[i];
  });
}
std::string points() {
  return blob("Demo.Points", [](OwnedValue& value) {
    auto* e = static_cast<double*>(
        ZOA::Values::allocSequence(value.as<ZOASequence>(), type("Demo.Point"), 2));
    // Writes through a double pointer, so it relies on a Demo.Point being two adjacent doubles:
    // the four numbers become the points (1, 2) and (-3, 4.5).
    e[0] = 1, e[1] = 2, e[2] = -3, e[3] = 4.5;
  });
}
// A reference text as an Interface value carries it (a length and the text).
std::string interfaceText(const std::string& referenceText) {
  // The length counts the text's bytes, without itself or a terminator: a text of 60 bytes gives
  // the blob of 60 followed by those bytes.
  return int32(static_cast<int32_t>(referenceText.size())) + referenceText;
}

// The fuzzer overwrites the reference inside the finished bytes with that of a newly exported
// stub. The lengths written ahead of strings are not adjusted, so both texts must be equally long.
thr::ZOA_POR por(const char* standIn) {
  thr::ZOA_POR p;
  p.serverInfo.ep.addr = "127.0.0.1";
  p.serverInfo.ep.port = 4000;
  p.serverInfo.attributes["sec"] = "U";
  p.reference = standIn;
  return p;
}

// The bytes of the requests that `send` writes with the generated client.
std::string requests(const std::function<void(thr::BridgeServerClient&)>& send) {
  // Only the send half of each call is used, so nothing waits for a reply and no server is needed.
  // Every send appends a whole message to the same buffer, which lets one callback record either a
  // single request or a conversation.
  auto memory = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  thr::BridgeServerClient client(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(memory));
  send(client);
  return memory->getBufferAsString();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  zoasamples::loadCalculatorTypes();
  ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(bridge_fuzz::echoTypesXml(), true, nullptr);

  const thr::ZOA_POR calc = por(bridge_fuzz::kCalculatorStandIn);
  const thr::ZOA_POR echo = por(bridge_fuzz::kEchoStandIn);
  // The in and inout values of every method, in parameter order.
  struct Call {
    // Refers to calc or echo above, which outlive the table.
    const thr::ZOA_POR& target;
    int32_t method;
    std::string inVals;
  };
  // The port, reference and start stamp in this text are swapped by the fuzzer for its own
  // server's, so the reference leads back to the fuzzing process. The length put ahead of it by
  // interfaceText is already fixed by then, so every replacement must keep its size.
  const std::string home = "1 2__Thrift__127.0.0.1:" + std::string(bridge_fuzz::kPortStandIn) + "-" +
                           bridge_fuzz::kCalculatorStandIn + "/sec:U/sst:" + bridge_fuzz::kStampStandIn + "/";
  // Names another host, so inside the fuzzer's private network the reference fails at once instead
  // of finding a local stub.
  const std::string foreign = "1 2__Thrift__10.1.2.3:4000-00000000DEADBEEF/sec:U/";
  // Each string is the plain concatenation of the parameters' blobs, with no separator or count,
  // so order and types must match the method's signature. An echoed calculator appears three
  // times: with length 0 and no text, with the local reference, and with the foreign one.
  const std::vector<Call> calls = {
      {calc, bridge_fuzz::kCalcAdd, int32(2) + int32(3)},
      {calc, bridge_fuzz::kCalcDivide, int32(7) + int32(0)},
      {calc, bridge_fuzz::kCalcScale, real64(1.5) + real64(-2)},
      {calc, bridge_fuzz::kCalcConcat, text("ab") + text("cd")},
      {calc, bridge_fuzz::kCalcSum, numbers({1, 2, 3})},
      {calc, bridge_fuzz::kCalcDigits, blob("ZOA.UInt32", [](OwnedValue& v) { v.as<uint32_t>() = 1234; })},
      {calc, bridge_fuzz::kCalcCentroid, points()},
      {calc, bridge_fuzz::kCalcGetImplName, ""},
      {echo, bridge_fuzz::kEchoAny,
       blob("ZOA.Any",
            [](OwnedValue& v) {
              // The Any needs its inner type first: setAny returns the storage of the contained
              // sequence, which is then given two elements, 5 and -6.
              void* inner = ZOA::Values::setAny(v.as<ZOAAny>(), type("Demo.Numbers"));
              auto* e = static_cast<int32_t*>(
                  ZOA::Values::allocSequence(*static_cast<ZOASequence*>(inner), type("ZOA.Int32"), 2));
              e[0] = 5, e[1] = -6;
            })},
      {echo, bridge_fuzz::kEchoCalculator, int32(0)},
      {echo, bridge_fuzz::kEchoCalculator, interfaceText(home)},
      {echo, bridge_fuzz::kEchoCalculator, interfaceText(foreign)},
      {echo, bridge_fuzz::kEchoTexts,
       blob("ZOA.WString", [](OwnedValue& v) { ZOA::Values::setWString(v.as<ZOAWString>(), u"w\u20ac"); }) +
           blob("ZOA.UString", [](OwnedValue& v) { ZOA::Values::setUString(v.get(), icu::UnicodeString(u"uni")); })},
      {echo, bridge_fuzz::kEchoPoints, points() + numbers({9})},
      {echo, bridge_fuzz::kEchoGetImplName, ""},
  };

  std::vector<std::string> seeds;
  // Seven requests for each target give seeds 0 to 13. The lambdas may capture p by reference
  // because requests runs them before it returns.
  for (const thr::ZOA_POR* target : {&calc, &echo}) {
    const thr::ZOA_POR& p = *target;
    seeds.push_back(requests([&p](thr::BridgeServerClient& c) { c.send_addReference(p); }));
    seeds.push_back(requests([&p](thr::BridgeServerClient& c) { c.send_holdReference(p); }));
    seeds.push_back(requests([&p](thr::BridgeServerClient& c) { c.send_releaseReference(p); }));
    seeds.push_back(requests([&p](thr::BridgeServerClient& c) { c.send_checkTypeCode(p, "Demo.Point"); }));
    seeds.push_back(requests([&p](thr::BridgeServerClient& c) {
      c.send_pushTypeCode(p, "Fuzz.Pushed",
                          "<types><struct name=\"Fuzz.Pushed\"><member name=\"a\" type=\"Int32\"/>"
                          "</struct></types>");
    }));
    seeds.push_back(requests([&p](thr::BridgeServerClient& c) { c.send_getInterface(p, "Demo.ICalculator"); }));
    seeds.push_back(requests([&p](thr::BridgeServerClient& c) { c.send_getInterface(p, bridge_fuzz::kEchoInterface); }));
  }
  // Takes no target, so it is recorded once, as seed 14; the 15 calls below become seeds 15 to 29.
  seeds.push_back(requests([](thr::BridgeServerClient& c) { c.send_hackToBypassSelfSignedCertificatesOnFirstCall(); }));
  for (const Call& call : calls) {
    seeds.push_back(requests([&call](thr::BridgeServerClient& c) { c.send_invoke(call.target, call.method, call.inVals); }));
  }
  // A peer's usual conversation: take a reference, call, hand one on, give them back.
  seeds.push_back(requests([&](thr::BridgeServerClient& c) {
    // All messages go through one client into one buffer and become seed 30, the last. The order
    // matters, because the fuzzer processes them in sequence on one connection, and a release that
    // ended a stub's life would change what later requests to it meet. References still held at
    // the end are released by the fuzzer itself.
    c.send_hackToBypassSelfSignedCertificatesOnFirstCall();
    c.send_addReference(calc);
    c.send_checkTypeCode(calc, "Demo.Points");
    for (const Call& call : calls) c.send_invoke(call.target, call.method, call.inVals);
    c.send_holdReference(echo);
    c.send_addReference(echo);
    c.send_getInterface(echo, "Demo.ICalculator");
    c.send_releaseReference(echo);
    c.send_releaseReference(calc);
  }));

  // The directory must exist, as writing does not create it. Files of the same name are
  // overwritten, but leftovers with higher numbers stay. The first failure ends the run with 1,
  // keeping the files already written.
  for (size_t i = 0; i < seeds.size(); ++i) {
    if (!fuzz_seeds::writeSeedFile(std::string(argv[1]) + "/bridge-seed-" + std::to_string(i), seeds[i])) return 1;
  }
  return 0;
}
