#pragma once
// What the registry and the service handler need of an exported object stub, and the
// in-use guard through which they hold one.
//
// Lifetime protocol. A stub is created with new and enters the registry's table from
// its own constructor (ThriftServerUtil::registerProxy); from then on only the
// stub table destroys it. Its reference counts are changed with the table's
// m_proxiesLock held (StubTable::CountLock). When its last reference goes, the stub
// calls StubTable::endStubLife with m_proxiesLock still held, which takes it out of
// the table before the lock can be released, so that no other thread finds it
// afterwards, and hands back a StubRef that the stub drops after its lock. Every
// thread that reaches a stub through lookupProxy holds a StubRef, an in-use count
// taken under m_proxiesLock (so that it cannot be taken on a stub that has left the
// table); the stub is destroyed when it has left the table and the last StubRef goes,
// on the thread that drops it and outside m_proxiesLock. Dropping a StubRef takes no
// lock: the in-use count and the retired mark share one atomic word, so exactly one
// drop sees both "retired" and "last". A call on a stub therefore never outlives the
// stub.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "BridgeServer_types.h"
#include "ZOA/ZOAUUID.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class OutgoingBlob;
class StubTable;
class StubRef;

class ExportedStub {
 public:
  ExportedStub() = default;
  // Only the registry destroys a stub (see the lifetime protocol above).
  virtual ~ExportedStub();
  ExportedStub(const ExportedStub&) = delete;
  ExportedStub& operator=(const ExportedStub&) = delete;

  // The peers' reference counts. Implementations change them with m_proxiesLock held
  // (StubTable::CountLock; the lock is recursive, and StubTable::changeCount already
  // holds it around these three calls).
  virtual void addReference() = 0;
  virtual void holdReference() = 0;
  // When the count drops to 0 or below this calls StubTable::endStubLife(*this) before
  // m_proxiesLock is released, drops the StubRef it returns after releasing the lock,
  // and must not touch the stub afterwards.
  virtual void releaseReference() = 0;
  // Gives back one reference that holdReference took for a reference text in flight,
  // when one is held: both counts drop, and the stub's life ends as in releaseReference
  // when none is left. False, and nothing changed, when no reference is held. Called
  // with m_proxiesLock held.
  virtual bool releaseHeldReference() = 0;

  virtual bool checkTypeCode(const std::string& tcName) = 0;
  // 0 on success, 1 on failure.
  virtual int32_t pushTypeCode(const std::string& tcName, const std::string& tcXML) = 0;
  // 0 and the reference text of the new export, or an error code and an empty text.
  virtual int32_t getInterface(const std::string& intfName, std::string& sPOR) = 0;
  // The error flag of the reply (0 outputs, 1 exception) and the marshalled outputs.
  virtual int32_t invoke(int32_t methodIndex, const std::string& inVals, std::string& outVals) = 0;
  // The same, reading the blob where it was received and writing the outputs into
  // `outVals`, from where the reply goes to the transport (values it lends from are
  // held there until the reply is sent): what the servers call. This default passes
  // through invoke with copies.
  virtual int32_t invokeInto(int32_t methodIndex, std::string_view inVals, OutgoingBlob& outVals);
  // The name of method methodIndex of the interface (trace lines only); empty when unknown.
  virtual std::string methodName(int32_t methodIndex) const = 0;

  // The interface's type-code identifier (security types are looked up with it).
  virtual ZOAUUID interfaceId() const = 0;
  virtual const std::string& interfaceName() const = 0;
  virtual const std::string& implementationName() const = 0;
  // Read with m_proxiesLock held (dumps, and the ledger of callers' references, which
  // tells from the held references before an addReference whether it claimed one).
  virtual int32_t refCount() const = 0;
  virtual int32_t holdCount() const = 0;
  // Address of the local object this stub offers (isExportedObject).
  virtual const void* localObject() const = 0;
  // Filled by registerProxy; not changed afterwards.
  virtual ZOA_POR& por() = 0;

 private:
  friend class StubTable;
  friend class StubRef;

  // Set once, under StubTable::m_proxiesLock, together with the retiring hold.
  static constexpr uint32_t kRetired = 0x80000000u;
  // The live StubRefs in the low bits and kRetired (out of the table for good). Atomic,
  // not guarded: counts are taken under StubTable::m_proxiesLock (lookups) or from a
  // live StubRef (copies), and dropped without the lock.
  std::atomic<uint32_t> m_useState{0};
};

// Holds one in-use count on a stub; the stub is destroyed when it has been retired and
// the last StubRef goes. Not thread-safe itself (one owner at a time); copying takes
// another count (atomically: the copied reference keeps the stub alive). Never drop a StubRef while holding m_proxiesLock:
// the drop may destroy the stub, which releases the local object.
class StubRef {
 public:
  StubRef() = default;
  ~StubRef();
  StubRef(const StubRef& other);
  StubRef& operator=(const StubRef& other);
  StubRef(StubRef&& other) noexcept : m_stub(other.m_stub) { other.m_stub = nullptr; }
  StubRef& operator=(StubRef&& other) noexcept;

  ExportedStub* get() const { return m_stub; }
  ExportedStub* operator->() const { return m_stub; }
  ExportedStub& operator*() const { return *m_stub; }
  explicit operator bool() const { return m_stub != nullptr; }

  // Drops the count now (see the class comment about the lock).
  void reset();

 private:
  friend class StubTable;
  // Takes a count; the caller holds m_proxiesLock.
  explicit StubRef(ExportedStub* stub);
  // Adopts a count the caller has already taken.
  struct Adopt {};
  StubRef(ExportedStub* stub, Adopt) : m_stub(stub) {}

  ExportedStub* m_stub = nullptr;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
