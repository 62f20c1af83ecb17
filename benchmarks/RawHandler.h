#pragma once
// The benchmarks' raw Thrift reference: the generated BridgeServer service answering
// invoke as the bridge's methods would, straight from the blob and without the bridge.
// Method indexes are the handler's own (RawMethod); the other service methods are not
// used. Header-only, shared by the benchmark programs; stateless and thread-safe.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BridgeServer.h"

namespace zoabench {

// The blob is little-endian, as this host (the bridge's build insists on it).
inline std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(&bytes[0], &value, 4);
  return bytes;
}

// The four bytes at `at`; the caller checked that they are there.
inline uint32_t fromLe32(const std::string& bytes, size_t at = 0) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// "next" reads one Int32 and answers it plus one; "sum" reads the blob as Real64
// values into a fresh vector and answers their sum; "echo" reads them likewise and
// writes them back; "add" reads two Int32 and answers their sum.
enum RawMethod : int32_t { kRawNext = 0, kRawSum = 1, kRawEcho = 2, kRawAdd = 3 };

class RawHandler : public ZOA::Framework::Remoting::ThriftRpc::BridgeServerIf {
 public:
  using OutArg = ZOA::Framework::Remoting::ThriftRpc::OutArg;
  using ZOA_POR = ZOA::Framework::Remoting::ThriftRpc::ZOA_POR;
  using ThrException = ZOA::Framework::Remoting::ThriftRpc::ThrException;

  void invoke(OutArg& out, const ZOA_POR&, const int32_t methodIndex, const std::string& inVals) override {
    out.error = 0;
    switch (methodIndex) {
      case kRawNext:
        if (inVals.size() != 4) throw ThrException();
        out.outVals = le32(fromLe32(inVals) + 1);
        return;
      case kRawAdd:
        if (inVals.size() != 8) throw ThrException();
        out.outVals = le32(fromLe32(inVals) + fromLe32(inVals, 4));
        return;
      case kRawSum:
      case kRawEcho: {
        std::vector<double> values(inVals.size() / sizeof(double));
        std::memcpy(values.data(), inVals.data(), values.size() * sizeof(double));
        if (methodIndex == kRawEcho) {
          out.outVals.assign(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
          return;
        }
        double sum = 0;
        for (double v : values) sum += v;
        out.outVals.assign(reinterpret_cast<const char*>(&sum), sizeof sum);
        return;
      }
    }
    throw ThrException();
  }
  void addReference(const ZOA_POR&) override {}
  void holdReference(const ZOA_POR&) override {}
  void releaseReference(const ZOA_POR&) override {}
  int32_t checkTypeCode(const ZOA_POR&, const std::string&) override { return 0; }
  int32_t pushTypeCode(const ZOA_POR&, const std::string&, const std::string&) override { return 0; }
  void getInterface(std::string&, const ZOA_POR&, const std::string&) override {}
  int32_t hackToBypassSelfSignedCertificatesOnFirstCall() override { return 0; }
};

}  // namespace zoabench
