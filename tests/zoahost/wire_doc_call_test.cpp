// The complete call of docs/wire.md, add(2, 3) on the calculator: the document's request
// bytes are what the bridge's generated client writes for that reference, and a real
// zoahost, sent those bytes on a raw socket (with its own key
// and start stamp in place of the example's), answers exactly the document's reply bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "BridgeServer.h"
#include "Server/PorText.h"
#include "server/RegistryTestSupport.h"
#include "support/HostProcess.h"
#include "support/ScratchDir.h"
#include "support/WireDoc.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

constexpr const char* kExampleKey = "000001C4F2A03B10";
constexpr const char* kExampleStamp = "000123456789";

std::string le32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}

// The reply to `request` from the server at 127.0.0.1:`port`: exactly `length` bytes, or
// fewer when the server closes or stays silent past a generous guard.
std::string exchange(int32_t port, const std::string& request, size_t length) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::string();
  timeval guard{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    while (reply.size() < length) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

TEST(WireDoc, TheDocumentsRequestIsWhatTheGeneratedClientWrites) {
  const std::map<std::string, std::string> examples = zoatest::wireDocExamples(zoatest::wireDocPath());
  ASSERT_EQ(1u, examples.count("AddRequest"));
  thr::ZOA_POR por = thr::PorText::porFromString(
      "192.0.2.5:32768-000001C4F2A03B10/kid:0x00000001/name:tbs_u/pid:04711/sec:U/sst:000123456789/");
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  thr::BridgeServerClient client(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(buffer));
  client.send_invoke(por, 0, le32(2) + le32(3));
  EXPECT_EQ(zoatest::toHexForDoc(examples.at("AddRequest")), zoatest::toHexForDoc(buffer->getBufferAsString()));
}

TEST(WireDoc, ARealServerAnswersTheDocumentsRequestWithTheDocumentsReply) {
  ZOA_REQUIRE_NETNS();
  const std::map<std::string, std::string> examples = zoatest::wireDocExamples(zoatest::wireDocPath());
  ASSERT_EQ(1u, examples.count("AddRequest"));
  ASSERT_EQ(1u, examples.count("AddReply"));
  zoatest::ScratchDir scratch;
  const std::string refFile = scratch.file("refs.txt");
  zoatest::HostProcess host({"serve", "--export", "calc", "--ref-file", refFile});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForLine("ready")) << host.output();
  const std::vector<std::string> refs = zoatest::readLines(refFile);
  ASSERT_EQ(1u, refs.size()) << host.output();
  const thr::ZOA_POR por = thr::PorText::porFromString(refs[0].substr(refs[0].find("__Thrift__") + 10));
  ASSERT_EQ(std::string(kExampleKey).size(), por.reference.size()) << refs[0];

  // The server finds the object by its key and refuses a start stamp other than its
  // own; both have fixed lengths, so no length in the request changes.
  std::string request = examples.at("AddRequest");
  const std::string stamp = por.serverInfo.attributes.at("sst");
  ASSERT_EQ(std::string(kExampleStamp).size(), stamp.size()) << refs[0];
  for (const auto& swap : {std::make_pair(std::string(kExampleKey), por.reference),
                           std::make_pair(std::string(kExampleStamp), stamp)}) {
    const size_t at = request.find(swap.first);
    ASSERT_NE(std::string::npos, at) << swap.first;
    request.replace(at, swap.second.size(), swap.second);
  }
  const std::string& reply = examples.at("AddReply");
  EXPECT_EQ(zoatest::toHexForDoc(reply), zoatest::toHexForDoc(exchange(por.serverInfo.ep.port, request, reply.size())))
      << refs[0] << "\n" << host.output();

  host.signal(SIGTERM);
  EXPECT_EQ(0, host.wait()) << host.output();
}

}  // namespace
