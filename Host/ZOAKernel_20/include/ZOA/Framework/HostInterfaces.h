#pragma once
// The host interfaces that bridges reach through counted references. Operation order
// within each interface is the host's; every implementation must accept calls from
// several threads at once.
#include <cstdint>
#include <string>
#include <unicode/unistr.h>
#include <utility>
#include <vector>

#include "ZOA/CountedRef.h"
#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOAIService.h"

namespace ZOA {

class ZOAIKernelAccessInterface : public ZOAIService {
 public:
  static constexpr const char* interfaceName() { return "ZOA.Framework.ZOAIKernelAccess"; }
  static constexpr ZOAUUID interfaceUUID() { return {0xecb4a4be37ba3bf0ULL, 0x9a5888f52da66b33ULL}; }
  // Finds the kernel's service that implements the interface and stores a counted
  // reference of that interface in *out; errorCode 0 on success.
  virtual ZOAResult_20_0 lookupService(const char* interfaceName, const ZOAUUID& interfaceId,
                                       void** out) = 0;

  template <class I>
  ZOAResult_20_0 lookupService(CountedRef<I>& out) {
    void* p = nullptr;
    ZOAResult_20_0 r = lookupService(I::interfaceName(), I::interfaceUUID(), &p);
    if (r.errorCode == 0 && p) out = CountedRef<I>::adopt(static_cast<I*>(p));
    return r;
  }
};

class ZOAILoggerInterface : public ZOAIService {
 public:
  static constexpr const char* interfaceName() { return "ZOA.Framework.Logger.ZOAILogger"; }
  static constexpr ZOAUUID interfaceUUID() { return {0x9ec44d40cee83057ULL, 0x8c6b5947e1afddedULL}; }
  // Levels: 0 trace, 1 information, 2 warning (library messages), 3 error.
  virtual ZOAResult_20_0 log(const std::string& text, int32_t level) = 0;
};

class ZOAIGeneralRemotingRemoteInterface : public ZOAIService {
 public:
  static constexpr const char* interfaceName() {
    return "ZOA.Framework.Remoting.ZOAIGeneralRemotingRemote";
  }
  static constexpr ZOAUUID interfaceUUID() { return {0x4b403ac89d8a33f3ULL, 0x9ef072db9e1ff323ULL}; }
  // Status call: the host reports how remoting stands for the given query (bridges pass
  // 0, after a peer released a reference); errorCode 0 means nothing more is expected
  // of the caller.
  virtual ZOAResult_20_0 remotingStatus(int32_t query) = 0;
  // Whether the host wants incoming invocations routed through invokeRouted.
  virtual bool participatesInInvocation() = 0;
  // Invocation routing: performs the call on the local object with the ZOABinary
  // convention and fills the same exception record.
  virtual void invokeRouted(ZOABinaryObject* object, int32_t methodIndex, void** args,
                            void* returnSpace, ZOAExceptionRecord* exception) = 0;
};

class ZOAIMsgTableManagerInterface : public ZOAIService {
 public:
  static constexpr const char* interfaceName() { return "ZOA.Framework.ZOAIMsgTableManager"; }
  static constexpr ZOAUUID interfaceUUID() { return {0xc64a6c8920a63649ULL, 0x996a241eaf404f27ULL}; }
  // errorCode 0 and *tableId set when a table of that name exists.
  virtual ZOAResult_20_0 getTableId(const icu::UnicodeString& name, uint32_t* tableId) = 0;
  // errorCode 0 and *name set when the id names a table.
  virtual ZOAResult_20_0 getTableName(uint32_t tableId, icu::UnicodeString* name) = 0;
};

class ZOAIServiceProviderInterface : public ZOAIService {
 public:
  static constexpr const char* interfaceName() { return "ZOA.Framework.ZOAIServiceProvider"; }
  static constexpr ZOAUUID interfaceUUID() { return {0x75411b72e6683d45ULL, 0x96ec37fdc7862eecULL}; }
  // Finds a service by name; `filter` selects among kernels ("SA.kernel=master").
  virtual ZOAResult_20_0 getService(const std::string& name, const std::string& filter,
                                    CountedRef<ZOAIService>& out) = 0;
};

class ZOAIEnvironmentRegistryInterface : public ZOAIService {
 public:
  static constexpr const char* interfaceName() {
    return "ZOA.Framework.Remoting.ZOAIEnvironmentRegistry";
  }
  static constexpr ZOAUUID interfaceUUID() { return {0x931b9c46328134c6ULL, 0xa926f890be1dacdcULL}; }
  // (implementation name, interface name) pairs whose objects must be offered over the
  // secure transport; either name may be "*". Empty: nothing is secure.
  virtual std::vector<std::pair<std::string, std::string>> getSecureNamePairs() = 0;
};

// Identifiers of host interfaces that bridges know by UUID only.
struct HostInterfaceIds {
  static constexpr ZOAUUID generalRemoting() { return {0x98e43e74f54b3a42ULL, 0x9fbf04e18b66453fULL}; }
  static constexpr ZOAUUID kernelListener() { return {0xbd8961363ca339b2ULL, 0xacb4ad984f07b04fULL}; }
  static constexpr ZOAUUID securityManager() { return {0x5f5df2c021d8330bULL, 0xa8e32599df00fdf3ULL}; }
};

}  // namespace ZOA
