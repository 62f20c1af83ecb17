// zoahost call and zoahost describe --probe as child processes against a server whose
// every reply claims a 2 GB message name: each command fails as against any broken
// reply, and neither child's memory ever comes near the claim.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <thrift/transport/TTransportException.h>

#include "server/RegistryTestSupport.h"
#include "support/HostProcess.h"
#include "support/ScriptedServer.h"
#include "support/TextLines.h"

namespace {

using zoatest::HostProcess;

struct Outcome {
  int status;
  std::string output;
};

Outcome run(std::vector<std::string> args) {
  HostProcess child(std::move(args));
  Outcome outcome;
  outcome.status = child.wait();
  outcome.output = child.output();
  return outcome;
}

// The highest peak resident memory of the children this process has waited for.
long largestChildMegabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss / 1024;
}

using zoatest::hasLine;

TEST(ZoaHostClaimedLength, CallAndProbeRefuseAReplyThatClaimsTwoGigabytes) {
  ZOA_REQUIRE_NETNS();
  zoatest::ScriptedServer server;
  ASSERT_NE(server.port(), 0);
  // A reply header whose name claims 0x7ffffff0 bytes, and nothing more.
  server.answerWith(std::string("\x80\x01\x00\x02\x7f\xff\xff\xf0", 8));
  const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
  const std::string reference =
      "4242 1__Thrift__" + endpoint + "-0000000000000001/kid:0x0000002a/pid:04242/sec:U/sst:000000000001/";

  const Outcome probe = run({"describe", reference, "--probe"});
  EXPECT_EQ(probe.status, 3) << probe.output;
  EXPECT_TRUE(hasLine(probe.output, "zoahost describe: the server at " + endpoint +
                                        " (U) does not answer: MaxMessageSize reached"))
      << probe.output;

  // The proxy's addReference fails (traced only), then the interface request, and the
  // call says why.
  const Outcome call = run({"call", "--interface", "Demo.ICalculator", reference, "add", "1", "2"});
  EXPECT_EQ(call.status, 3) << call.output;
  const std::string eof = std::to_string(apache::thrift::transport::TTransportException::END_OF_FILE);
  for (const std::string& text :
       {"*** RpcProxyPtr::addReference, caught thrift transport exception, errCode=" + eof +
            ", remote kernel has exited, errText=MaxMessageSize reached",
        "*** RpcProxyPtr::getInterface, caught thrift transport exception, errCode=" + eof +
            ", remote kernel has exited, errText=MaxMessageSize reached",
        "\nzoahost: the connection to the server at " + endpoint +
            " broke during the call (MaxMessageSize reached)\n"}) {
    EXPECT_NE(call.output.find(text), std::string::npos) << "missing: " << text << "\n" << call.output;
  }
  // Asked without the interface request, the invoke fails the same way.
  const Outcome invoke = run({"call", "--interface", "Demo.ICalculator", reference, "add", "1", "2", "--no-check"});
  EXPECT_EQ(invoke.status, 3) << invoke.output;
  EXPECT_NE(invoke.output.find("invoke: transport error, remote kernel has exited, error=" + eof +
                               ", MaxMessageSize reached, myPID="),
            std::string::npos)
      << invoke.output;

  // Each child stays far below the claim, also in the sanitizer builds (some 10 MB, at
  // most 60 MB there).
  EXPECT_LT(largestChildMegabytes(), 512) << "a child committed memory for a claimed length";
}

}  // namespace
