#include "Marshal/ConverterTables.h"

#include "Marshal/NotImplementedConverter.h"
#include "TestTypes.h"

namespace marshal_test {
namespace {

namespace rpc = ZOA::Framework::Remoting::ThriftRpc;

TEST(ConverterTables, KindsWithoutConverterShareNotImplementedAndTheLastThreeStayEmpty) {
  ThriftRpcBridgeData bridge;
  rpc::fillConverterTables(bridge);
  for (int kind : {0, 18, 19, 24, 30}) {
    EXPECT_EQ(bridge.binToRpc[kind], &rpc::NotImplementedBinToRpc) << kind;
    EXPECT_EQ(bridge.rpcToBin[kind], &rpc::NotImplementedRpcToBin) << kind;
  }
  for (int kind : {32, 33, 34}) {
    EXPECT_EQ(bridge.binToRpc[kind], nullptr) << kind;
    EXPECT_EQ(bridge.rpcToBin[kind], nullptr) << kind;
  }
  for (int kind = 1; kind < 32; ++kind) {
    if (kind == 18 || kind == 19 || kind == 24 || kind == 30) continue;
    EXPECT_NE(bridge.binToRpc[kind], &rpc::NotImplementedBinToRpc) << kind;
    EXPECT_NE(bridge.binToRpc[kind], nullptr) << kind;
    EXPECT_NE(bridge.rpcToBin[kind], nullptr) << kind;
  }
}

class InterfaceValuesTest : public MarshalTest {};

TEST_F(InterfaceValuesTest, FailLoudlyInThisBuild) {
  loadTypes("<types><interface name=\"T.Iface\"/></types>");
  ZOATypeCode_20_0* iface = type("T.Iface");
  OwnedValue value(iface);
  const std::string text = "ThriftRpcBridge: Interface values are not supported in this build";
  EXPECT_EQ(failureOf([&] { encode(iface, value.get()); }), text);
  const std::string blob = hex("00 00 00 00");
  BlobReader reader(&m_bridge, blob);
  EXPECT_EQ(failureOf([&] { reader.read(iface, value.get()); }), text);
}

}  // namespace
}  // namespace marshal_test
