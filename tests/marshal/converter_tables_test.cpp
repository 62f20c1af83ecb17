#include "Marshal/ConverterTables.h"

#include "Marshal/NotImplementedConverter.h"
#include "TestTypes.h"
#include "ZOA/Component/LocalObjectBuilder.h"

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

// Without a server of this process nothing can be exported, and a text that names no
// reference builds no proxy: both fail with the converters' own texts. Values that
// travel are tested against real servers (tests/client/interface_values_test.cpp).
TEST_F(InterfaceValuesTest, NullTravelsAsZeroAndWhatCannotBeMadeFails) {
  loadTypes("<types><interface name=\"T.Iface\"/></types>");
  ZOATypeCode_20_0* iface = type("T.Iface");
  OwnedValue value(iface);
  {  // no server of this process is running
    ZOA::Component::LocalObjectRef object =
        ZOA::Component::LocalObjectBuilder("T:1").implement(ZOA::TypeCodeRef::retain(iface)).build();
    *static_cast<ZOABinaryObject**>(value.get()) = object.get();
    EXPECT_EQ(failureOf([&] { encode(iface, value.get()); }),
              "ThriftRpcBridge: Unable to construct a Thrift RpcProxy object");
    *static_cast<ZOABinaryObject**>(value.get()) = nullptr;
  }
  EXPECT_EQ(toHex(encode(iface, value.get())), "00 00 00 00");
  {
    const std::string blob = hex("00 00 00 00");
    BlobReader reader(&m_bridge, blob);
    reader.read(iface, value.get());
    EXPECT_EQ(*static_cast<ZOABinaryObject**>(value.get()), nullptr);
  }
  {  // a negative length is a null interface too
    const std::string blob = hex("ff ff ff ff");
    BlobReader reader(&m_bridge, blob);
    reader.read(iface, value.get());
    EXPECT_EQ(*static_cast<ZOABinaryObject**>(value.get()), nullptr);
  }
  {
    // "abc": no process id, no address, no reference.
    const std::string blob = hex("03 00 00 00 61 62 63");
    BlobReader reader(&m_bridge, blob);
    EXPECT_EQ(failureOf([&] { reader.read(iface, value.get()); }),
              "ThriftRpcBridge: Unable to construct a Thrift::ZOABinary object");
    EXPECT_EQ(reader.position(), 7u) << "the text is consumed";
  }
  {
    const std::string blob = hex("08 00 00 00 61 62 63");
    BlobReader reader(&m_bridge, blob);
    EXPECT_NE(failureOf([&] { reader.read(iface, value.get()); }).find("Malformed value blob"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace marshal_test
