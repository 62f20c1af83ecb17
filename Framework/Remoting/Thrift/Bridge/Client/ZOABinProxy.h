#pragma once
// The local representative of an object that lives in another process. To the host and
// every local caller it is an ordinary ZOABinary object: the proxy is a ZOABinary object
// record (the four operations and the bridge kind 2) with its own members after it.
// Behind it sits one remote call handle for the object's
// portable reference; the proxy holds one remote reference on the object for as long
// as it exists (taken when built, given back when destroyed).
//
// Lifetime: born with refCount 0 by getProxy; the holder adds the first reference, and
// the release that brings the count to 0 destroys the proxy. Nothing else destroys it.
//
// The proxy holds a share of the bridge record (its converter tables, statIndex, the
// link to objectCount): the host may release it, or call through it, after cleanup,
// and such a call completes as before cleanup.
//
// Thread-safe: every member but refCount and the method table is fixed at construction,
// refCount is atomic, the method table fills itself safely (ProxyMethods), and every
// remote call borrows a pooled connection of its own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "BridgeServer_types.h"
#include "Client/ProxyMethods.h"
#include "Client/RpcProxyPtr.h"
#include "Frame/BridgeErrors.h"
#include "Frame/BridgeFigures.h"
#include "Frame/BridgeKind.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinaryTypes.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct BlobPieces;
class BlobStorage;
class BlobWriter;
class MethodSignature;
struct ThriftRpcBridgeData;

class ZOABinProxy : private ZOABinaryObject {
 public:
  // The bridge kind that marks a ZOABinary object as a proxy of this bridge.
  static constexpr int32_t kBridgeKind = kProxyBridgeKind;
  // The method whose name makes invokeMethod fail with the bridge's test exception.
  static constexpr const char* kTestHookMethod = "Err__Rpc_ZOABinary__";
  // The interface name by which a chain of proxies traces its links.
  static constexpr const char* kProxyChainProbe = "__Proxy_Chain__";
  // getInterfaceProxy's answer when the peer refused the pushed type definition
  // (BridgeErrors::Interface).
  static constexpr int32_t kTypePushRefused = BridgeErrors::Interface::kTypePushRefused;

  // Turns a received reference text into something the local side can call, as the
  // interface that typeCode names.
  //  0: *out is a new proxy with refCount 0 (the caller adds the first reference);
  // -1: the text names an object this process exported and still offers under the
  //     text's own reference (with proxy optimisation on); *out is that object, when its
  //     stub offers it as typeCode's interface, or else the face of that interface that
  //     the object answers to its get-interface operation, with one reference added for
  //     the caller, and no proxy is made;
  //  1: the type code is missing or invalid;
  //  2: no proxy could be built: the text is not a reference text (ReferenceText), or it
  //     leads home to an object that has no face of typeCode's interface.
  // Consumes the reference on typeCode. `holder` is the host's record: a signed length
  // and the address of the text.
  static int32_t getProxy(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode,
                          const ZOAReferenceHolder* holder, ZOABinaryObject** out);
  // The same for `length` bytes at `text`, which need not end in a NUL. A length over
  // ReferenceText::kMaxLength is refused without any byte being read or copied.
  static int32_t getProxy(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode, const char* text,
                          size_t length, ZOABinaryObject** out);

  // The proxy behind a ZOABinary object of this bridge, or null for any other object.
  static ZOABinProxy* fromObject(ZOABinaryObject* object);

  // A copy of the reference the proxy was made from. With hold set the owner first
  // gains a reference for the text being passed on (holdReference), which the
  // receiver's own addReference claims.
  ZOA_POR copyReference(bool hold) const;

  ZOABinaryObject* object() { return this; }
  int64_t originPid() const { return m_originPid; }
  const void* originObject() const { return m_originObject; }
  int32_t refCount() const { return m_refCount.load(); }
  const RpcProxyPtr& handle() const { return *m_handle; }
  const TypeCodeRef& typeCode() const { return m_typeCode; }
  // The text a peer receives for this proxy's object when the proxy is passed on by
  // its origin: "<origin pid> <origin address>__Thrift__<POR text of `por`>".
  std::string originReferenceText(const ZOA_POR& por) const;

  ZOABinProxy(const ZOABinProxy&) = delete;
  ZOABinProxy& operator=(const ZOABinProxy&) = delete;

 private:
  // Sends the one addReference of this proxy to the owner; a failure is only traced
  // (by the handle) and the proxy is built anyway. Raises when memory runs out or when
  // no shared pointer owns the record (see shareOf).
  ZOABinProxy(ThriftRpcBridgeData* bridge, const TypeCodeRef& typeCode, const std::string& porText,
              int64_t originPid, uint64_t originObject);
  // Sends the one releaseReference of this proxy; a failure is only traced.
  ~ZOABinProxy();

  // The four operations of the ZOABinary record.
  static void addReferenceProxy(ZOABinaryObject* self);
  static void releaseReferenceProxy(ZOABinaryObject* self);
  static int32_t getInterfaceProxy(ZOABinaryObject* self, const ZOAString* interfaceName,
                                   ZOABinaryObject** out);
  static void invokeMethod(ZOABinaryObject* self, int32_t methodIndex, void** args,
                           void* returnSpace, ZOAExceptionRecord* exception);

  // Named apart from the record's operations, which this class inherits.
  int32_t requestInterface(const std::string& name, ZOABinaryObject** out);
  // The outgoing invocation; never raises (every failure ends in `exception`).
  void invokeRemote(int32_t methodIndex, void** args, void* returnSpace, ZOAExceptionRecord* exception);
  // The steps of invokeRemote inside its two failure regions (see ZOABinProxyInvoke.cpp):
  // validateCall, writeInputs, callRemote, readOutputs.
  void invokeChecked(int32_t methodIndex, void** args, void* returnSpace,
                     ZOAExceptionRecord* exception, const std::string& entryLine);
  // The method, once the index names one, the test hook is not asked for and the frame
  // has every address the conversions write through or read from; raises otherwise.
  const MethodSignature& validateCall(int32_t methodIndex, void** args, void* returnSpace,
                                      const std::string& entryLine) const;
  // The input blob: the in and inout values in declaration order, written by `input`.
  void writeInputs(const MethodSignature& signature, void** args, BlobWriter& input) const;
  // The remote call: true when the remote method returned, false when it raised and its
  // exception is in `exception`; a failure of the call itself throws RemoteFailure. The
  // input goes out from where it was written and the reply is read into `outVals`.
  bool callRemote(const MethodSignature& signature, const BlobPieces& inVals, BlobStorage& outVals,
                  ZOAExceptionRecord* exception) const;
  // The out and inout values and the return value, read from the output blob into the
  // caller's memory.
  void readOutputs(const MethodSignature& signature, std::string_view outVals, void** args,
                   void* returnSpace) const;
  // objectCount as the traces show it ("GOC").
  int32_t goc() const;

  const int64_t m_originPid;
  void* const m_originObject;  // only meaningful in the origin process
  std::atomic<int32_t> m_refCount{0};
  const std::shared_ptr<ThriftRpcBridgeData> m_bridge;  // a share: freed after the handle
  // Reset by the destructor once the remote reference is given back.
  std::unique_ptr<RpcProxyPtr> m_handle;
  const TypeCodeRef m_typeCode;
  const ProxyMethods m_methods;  // of m_typeCode's interface
  const std::string m_porText;  // the handle's reference as trace lines show it
  const BridgeFigures::LiveProxy m_live;  // counts this proxy in the figures while it lives
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
