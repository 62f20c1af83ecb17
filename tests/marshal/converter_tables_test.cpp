/*
 * Fills both converter tables of one bridge and sorts kinds 0 to 34 into three groups: those
 * sharing the not-implemented entries, those left null, and the rest, which need an entry.
 */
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
  // A kind that moves between groups must change both in its list above and in this skip
  // condition.
  for (int kind = 1; kind < 32; ++kind) {
    if (kind == 18 || kind == 19 || kind == 24 || kind == 30) continue;
    EXPECT_NE(bridge.binToRpc[kind], &rpc::NotImplementedBinToRpc) << kind;
    EXPECT_NE(bridge.binToRpc[kind], nullptr) << kind;
    EXPECT_NE(bridge.rpcToBin[kind], nullptr) << kind;
  }
}

}  // namespace
}  // namespace marshal_test
