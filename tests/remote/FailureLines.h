#pragma once
// What a caller sees when a call through a proxy fails on the bridge's side: the
// exception record and the call handle's failure lines, which are written whatever the
// trace classes are.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "remote/RaisedException.h"
#include "remote/ReferenceText.h"

namespace zoatest {

inline std::string myPid() { return std::to_string(::getpid()); }

inline void expectPeerUnreachable(const RaisedException& raised, const std::string& what) {
  EXPECT_EQ(kSystemExceptionName, raised.typeName) << what;
  EXPECT_EQ(kBridgeErrorCode, raised.code) << what;
  EXPECT_EQ(kPeerUnreachableText, raised.text) << what;
}

// The handle's two lines for an invocation that failed with a bridge exception.
inline void expectBridgeFailureLines(const std::vector<std::string>& lines, int32_t code, const std::string& text) {
  EXPECT_TRUE(contains(lines, "*** RpcProxyPtr::invoke, caught thrift bridge exception, errCode=" +
                                  std::to_string(code) + ", errText=" + text))
      << text;
  EXPECT_TRUE(contains(lines, "invoke: bridge error=" + std::to_string(code) + ", " + text + ", myPID=" + myPid()))
      << text;
}

// The handle's two lines for an invocation whose connection broke; the transport's own
// error number and text depend on how the peer's end went.
inline void expectTransportFailureLines(const std::vector<std::string>& lines) {
  const std::string caught = lineStartingWith(lines, "*** RpcProxyPtr::invoke, caught thrift transport exception, errCode=");
  EXPECT_NE(std::string::npos, caught.find(", remote kernel has exited, errText=")) << caught;
  const std::string message = lineStartingWith(lines, "invoke: transport error, remote kernel has exited, error=");
  const std::string tail = ", myPID=" + myPid();
  EXPECT_TRUE(message.size() > tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
      << message;
}

// The lines that begin with `prefix`.
inline size_t countStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
  return n;
}

}  // namespace zoatest
