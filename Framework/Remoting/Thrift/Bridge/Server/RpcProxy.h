#pragma once
// The server-side stub of one local object that this process offers to peers: the
// object, the interface it is offered as, its portable reference, and the reference
// counts that peers drive. It calls the local object on a peer's behalf (invoke).
//
// The stub holds a share of the bridge record (its converter tables, statIndex, the
// routing, the link to objectCount), so that a call or a release that reaches it after
// cleanup finds what it reads.
//
// Thread-safe: the object, the type code, the bridge record, the POR, its text and the
// names are fixed before the stub enters the table; refCount and holdCount are guarded
// by the stub table's m_proxiesLock. Stubs are made by getProxy and destroyed only by the
// stub table (see ExportedStub.h for the lifetime protocol), so a call on a stub never
// outlives it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "BridgeServer_types.h"
#include "Frame/BridgeConfigLink.h"
#include "Server/ExportedStub.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct ThriftRpcBridgeData;

class RpcProxy : public ExportedStub {
 public:
  // The method whose name makes invoke raise the bridge's test exception.
  static constexpr const char* kTestHookMethod = "Err__Rpc_RpcProxy__";
  // The interface name by which a chain of proxies traces its links.
  static constexpr const char* kProxyChainProbe = "__Proxy_Chain__";

  // Takes its own references on the type code and the object and a share of the
  // record, counts itself in objectCount and enters the registry's table as its last
  // step that can fail. Raises (ZOASystemException_20) when the object is null, no
  // shared pointer owns the record (see shareOf) or the registry cannot offer it;
  // nothing is left behind then.
  // creatorHold, when given, receives an in-use hold on the new stub (see
  // ThriftServerUtil::registerProxy); the creator drops it when done with the stub.
  // inheritedImplementation, when given, is the implementation name the stub takes when
  // its interface has no usable getImplName (see askImplementationName).
  RpcProxy(ThriftRpcBridgeData* bridge, const TypeCodeRef& typeCode, ZOABinaryObject* object,
           StubRef* creatorHold = nullptr,
           const std::string* inheritedImplementation = nullptr);
  ~RpcProxy() override;

  // Makes a stub for the object and hands out its reference text in a host-allocated
  // holder that the caller frees: 0 with *holder set, 1 when the type code is missing or
  // invalid, 2 when no stub could be made. Consumes the reference on typeCode.
  // inheritedImplementation is passed on to the new stub's constructor.
  static int32_t getProxy(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode,
                          ZOABinaryObject* object, ZOAReferenceHolder** holder,
                          const std::string* inheritedImplementation = nullptr);

  void addReference() override;
  void holdReference() override;
  void releaseReference() override;
  bool releaseHeldReference() override;

  bool checkTypeCode(const std::string& tcName) override;
  int32_t pushTypeCode(const std::string& tcName, const std::string& tcXML) override;
  int32_t getInterface(const std::string& intfName, std::string& sPOR) override;
  int32_t invoke(int32_t methodIndex, const std::string& inVals, std::string& outVals) override;
  int32_t invokeInto(int32_t methodIndex, std::string_view inVals, OutgoingBlob& outVals) override;
  std::string methodName(int32_t methodIndex) const override;

  ZOAUUID interfaceId() const override;
  const std::string& interfaceName() const override { return m_interfaceName; }
  const std::string& implementationName() const override { return m_implementationName; }
  // Takes m_proxiesLock (recursive), so it may be read from anywhere.
  int32_t refCount() const override;
  int32_t holdCount() const override;
  const void* localObject() const override { return m_object.get(); }
  ZOA_POR& por() override { return m_por; }
  const std::string& zoapor() const { return m_zoapor; }

  // The reference text a peer receives for `object` offered through a stub whose POR
  // text is `zoapor`: "<pid> <object address>__Thrift__<zoapor>".
  static std::string referenceText(const void* object, const std::string& zoapor);
  // The implementation name as exported: the text before the last ":" of getImplName's
  // answer (the whole text when it has none).
  static std::string cutImplementationName(const std::string& answer);
  // A pointer as the traces print it: 16 upper-case hexadecimal digits.
  static std::string pointerText(const void* address);

 private:
  // Adds one to the bridge's objectCount for as long as it lives.
  class ObjectCount {
   public:
    explicit ObjectCount(BridgeConfigLink& link);
    ~ObjectCount();
    ObjectCount(const ObjectCount&) = delete;
    ObjectCount& operator=(const ObjectCount&) = delete;

   private:
    BridgeConfigLink& m_link;  // the record's, which the stub's share keeps
  };

  // The answer of the object's getImplName, cut. When the interface has no usable
  // getImplName or the call fails: the inherited name when there is one, otherwise the
  // interface name. A face that getInterface hands out inherits the name of the stub it
  // was asked of, so that a pair (<impl>, "*") that secures one face of an object
  // secures every face a peer reaches from it; a face exported on its own has no name
  // to inherit.
  std::string askImplementationName(const std::string* inheritedImplementation) const;
  // objectCount as the traces show it ("GOC").
  int32_t goc() const;
  // Whether the index names a method of the interface.
  bool validMethod(int32_t methodIndex) const;
  // The steps of invoke from the inputs to the reply, for a valid method index; raises
  // what the converters or the host raise, and leaves nothing allocated behind.
  int32_t invokeMethod(uint32_t method, std::string_view inVals, OutgoingBlob& outVals);
  // The call itself: through the host's remoting interface when the host routes
  // invocations, otherwise through the object's own invoke operation.
  void callObject(uint32_t method, void** args, void* returnSpace, ZOAExceptionRecord* exception);

  // Destroyed in reverse order: the object is released first, then the count goes down,
  // then the type code is released, and the record's share goes last.
  const std::shared_ptr<ThriftRpcBridgeData> m_bridge;
  const TypeCodeRef m_typeCode;
  const ObjectCount m_objectCount;
  const Component::ObjectRef m_object;
  const std::string m_interfaceName;
  const std::string m_implementationName;
  // Both filled by registerProxy before the stub enters the table, fixed afterwards.
  ZOA_POR m_por;
  std::string m_zoapor;

  // Left unannotated: the lock is the registry table's, which a stub cannot name.
  int32_t m_refCount = 0;   // guarded by StubTable::m_proxiesLock
  int32_t m_holdCount = 0;  // guarded by StubTable::m_proxiesLock
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
