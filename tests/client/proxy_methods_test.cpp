// The proxy's method table against the signature a call would otherwise build from the
// interface type code: every method, every parameter (beyond those a signature keeps
// itself too), both passes, the return type and the test hook; and threads that make
// a method's first call at the same time share one entry.
#include "Client/ProxyMethods.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Client/ZOABinProxy.h"
#include "ZOA/ZOABinary.h"

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

namespace {

using thr::MethodSignature;
using thr::ProxyMethods;

ZOA::TypeCodeRef methodsType() {
  static const bool loaded = [] {
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(R"(<types>
  <interface name="ProxyMethodsTest.IWide">
    <method name="ping"/>
    <method name="add" returns="Int32">
      <param name="a" type="Int32" dir="in"/>
      <param name="b" type="Int32" dir="in"/>
    </method>
    <method name="Err__Rpc_ZOABinary__"/>
    <method name="wide" returns="String">
      <param name="p1" type="Int32" dir="in"/>
      <param name="p2" type="String" dir="out"/>
      <param name="p3" type="Real64" dir="inout"/>
      <param name="p4" type="Int8" dir="in"/>
      <param name="p5" type="Bool" dir="out"/>
      <param name="p6" type="Int64" dir="inout"/>
      <param name="p7" type="Int16" dir="in"/>
      <param name="p8" type="String" dir="out"/>
      <param name="p9" type="Int32" dir="inout"/>
      <param name="p10" type="Real64" dir="out"/>
      <param name="p11" type="String" dir="in"/>
    </method>
    <method name="Err__Rpc_ZOABinary__x"/>
  </interface>
</types>)",
                                                     true, nullptr);
    return true;
  }();
  (void)loaded;
  return ZOA::getCachedTypeCode_20_0("ProxyMethodsTest.IWide", false);
}

struct Seen {
  uint32_t index;
  const ZOA::ZOATypeCode_20_0* type;
  int32_t direction;
  bool converted;
  bool operator==(const Seen& other) const {
    return index == other.index && type == other.type && direction == other.direction &&
           converted == other.converted;
  }
};

std::vector<Seen> walked(const MethodSignature& signature, MethodSignature::Pass pass) {
  std::vector<Seen> seen;
  signature.walk(pass, [&](const MethodSignature::Parameter& p) {
    seen.push_back(Seen{p.index, p.type, p.direction, p.converted});
  });
  return seen;
}

TEST(ProxyMethodsTest, EveryMethodIsWhatAFreshSignatureOfTheInterfaceSays) {
  const ZOA::TypeCodeRef type = methodsType();
  ASSERT_TRUE(type);
  const ZOA::ZOATypeCode_20_0& intf = *type;
  const ProxyMethods methods(intf);
  ASSERT_EQ(methods.count(), intf.getMethodCount());
  ASSERT_EQ(methods.count(), 5u);
  for (int round = 0; round < 2; ++round) {  // built at the first ask, kept for the second
    for (uint32_t j = 0; j < methods.count(); ++j) {
      SCOPED_TRACE(intf.getMethodName(j) + (round == 0 ? " (first call)" : " (kept)"));
      const MethodSignature fresh(intf, j);
      const thr::ProxyMethod& kept = methods.at(j);
      EXPECT_EQ(kept.signature.method(), j);
      EXPECT_EQ(kept.signature.name(), fresh.name());
      EXPECT_EQ(kept.signature.parameterCount(), fresh.parameterCount());
      EXPECT_EQ(kept.signature.returnType(), fresh.returnType());
      EXPECT_EQ(kept.signature.hasReturn(), fresh.hasReturn());
      for (const auto pass : {MethodSignature::Pass::inputs, MethodSignature::Pass::outputs}) {
        EXPECT_EQ(walked(kept.signature, pass), walked(fresh, pass));
      }
      EXPECT_EQ(kept.testHook, fresh.name() == thr::ZOABinProxy::kTestHookMethod);
    }
  }
  EXPECT_EQ(methods.at(3).signature.parameterCount(), 11u) << "past the parameters a signature keeps";
  EXPECT_TRUE(methods.at(2).testHook);
  EXPECT_FALSE(methods.at(4).testHook) << "only the hook's exact name";
  EXPECT_EQ(&methods.at(1), &methods.at(1));
}

TEST(ProxyMethodsTest, ThreadsMakingAMethodsFirstCallTogetherShareOneEntry) {
  const ZOA::TypeCodeRef type = methodsType();
  ASSERT_TRUE(type);
  const ProxyMethods methods(*type);
  constexpr int kThreads = 8;
  std::vector<const thr::ProxyMethod*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { got[t] = &methods.at(3); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const thr::ProxyMethod* entry : got) EXPECT_EQ(entry, &methods.at(3));
  EXPECT_EQ(got[0]->signature.parameterCount(), 11u);
}

}  // namespace
