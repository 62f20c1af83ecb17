#include "ZOA/TypeCodeCache.h"

#include <unordered_map>

#include "BuiltInTypes.h"
#include "NoDestructor.h"
#include "TypeCodeLoader.h"
#include "ZOA/Mutex_20_0.h"

namespace ZOA {

struct TypeCodeCache::Impl {
  mutable ZOA::Threading::Mutex_20_0 mutex;
  std::unordered_map<std::string, ZOATypeCode_20_0*> byName ZOA_GUARDED_BY(mutex);
  std::unordered_map<ZOAUUID, ZOATypeCode_20_0*, ZOAUUIDHash> byUUID ZOA_GUARDED_BY(mutex);
  std::vector<OwnedTypeCode> owned ZOA_GUARDED_BY(mutex);  // the built-ins belong to BuiltInTypes
  // Documents that loaded before, with what they defined. Type codes never change or go,
  // so loading the same text again must give the same types; bridges load the definition
  // of every type code they receive, and this spares them parsing it each time.
  std::unordered_map<std::string, std::vector<ZOATypeCode_20_0*>> loadedDocuments ZOA_GUARDED_BY(mutex);
  size_t loadedDocumentBytes ZOA_GUARDED_BY(mutex) = 0;

  void publish(ZOATypeCode_20_0* tc) ZOA_REQUIRES(mutex) {
    byName.emplace(tc->getName(), tc);
    byUUID.emplace(tc->getUUID(), tc);
  }
};

namespace {

// The loader's view of a cache; the caller holds the cache's mutex while it is used.
class LockedLookup : public TypeCodeLoader::Lookup {
 public:
  LockedLookup(const std::unordered_map<std::string, ZOATypeCode_20_0*>& byName,
               const std::unordered_map<ZOAUUID, ZOATypeCode_20_0*, ZOAUUIDHash>& byUUID)
      : m_byName(byName), m_byUUID(byUUID) {}
  ZOATypeCode_20_0* byName(const std::string& name) const override {
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
  }
  ZOATypeCode_20_0* byUUID(const ZOAUUID& uuid) const override {
    auto it = m_byUUID.find(uuid);
    return it == m_byUUID.end() ? nullptr : it->second;
  }

 private:
  const std::unordered_map<std::string, ZOATypeCode_20_0*>& m_byName;
  const std::unordered_map<ZOAUUID, ZOATypeCode_20_0*, ZOAUUIDHash>& m_byUUID;
};

}  // namespace

TypeCodeCache::TypeCodeCache() : m_impl(std::make_unique<Impl>()) {
  ZOA::Threading::MutexLock_20_0 lock(m_impl->mutex);
  for (const OwnedTypeCode& tc : BuiltInTypes::instance().all()) m_impl->publish(tc.get());
}

TypeCodeCache::~TypeCodeCache() = default;

TypeCodeCache& TypeCodeCache::instance() {
  // Never destroyed: threads that outlive main (servers shutting down) still resolve types.
  static NoDestructor<std::unique_ptr<TypeCodeCache>> cache(std::unique_ptr<TypeCodeCache>(new TypeCodeCache()));
  return *cache.get();
}

std::unique_ptr<TypeCodeCache> TypeCodeCache::createIsolated() {
  return std::unique_ptr<TypeCodeCache>(new TypeCodeCache());
}

TypeCodeRef TypeCodeCache::findByName(const std::string& name) const {
  ZOA::Threading::MutexLock_20_0 lock(m_impl->mutex);
  auto it = m_impl->byName.find(name);
  return it == m_impl->byName.end() ? TypeCodeRef() : TypeCodeRef::retain(it->second);
}

TypeCodeRef TypeCodeCache::findByUUID(const ZOAUUID& uuid) const {
  ZOA::Threading::MutexLock_20_0 lock(m_impl->mutex);
  auto it = m_impl->byUUID.find(uuid);
  return it == m_impl->byUUID.end() ? TypeCodeRef() : TypeCodeRef::retain(it->second);
}

namespace {
// Peers choose the texts, so what is remembered is bounded; beyond that, loads just parse.
constexpr size_t kMaxRememberedBytes = 4 * 1024 * 1024;
}  // namespace

std::vector<TypeCodeRef> TypeCodeCache::loadXML(const std::string& xml) {
  std::vector<TypeCodeRef> result;
  {
    ZOA::Threading::MutexLock_20_0 lock(m_impl->mutex);
    auto known = m_impl->loadedDocuments.find(xml);
    if (known != m_impl->loadedDocuments.end()) {
      for (ZOATypeCode_20_0* tc : known->second) result.push_back(TypeCodeRef::retain(tc));
      return result;
    }
  }
  // Parsing needs no lock; resolving and publishing happen under one hold of the mutex,
  // so a document is checked against exactly the types it will join.
  TypeCodeLoader loader(xml);
  ZOA::Threading::MutexLock_20_0 lock(m_impl->mutex);
  TypeCodeLoader::Outcome outcome = loader.resolve(LockedLookup(m_impl->byName, m_impl->byUUID));
  m_impl->owned.reserve(m_impl->owned.size() + outcome.created.size());
  for (OwnedTypeCode& tc : outcome.created) {
    ZOATypeCode_20_0* published = tc.get();
    m_impl->owned.push_back(std::move(tc));  // owned before indexed: an index never dangles
    m_impl->publish(published);
  }
  result.reserve(outcome.defined.size());
  for (ZOATypeCode_20_0* tc : outcome.defined) result.push_back(TypeCodeRef::retain(tc));
  if (xml.size() <= kMaxRememberedBytes - m_impl->loadedDocumentBytes) {
    // Two threads may have loaded the same text at once; the second finds it remembered.
    if (m_impl->loadedDocuments.emplace(xml, std::move(outcome.defined)).second) {
      m_impl->loadedDocumentBytes += xml.size();
    }
  }
  return result;
}

size_t TypeCodeCache::size() const {
  ZOA::Threading::MutexLock_20_0 lock(m_impl->mutex);
  return m_impl->byName.size();
}

TypeCodeRef getCachedTypeCode_20_0(const std::string& name, bool) {
  return TypeCodeCache::instance().findByName(name);
}

TypeCodeRef getCachedTypeCode_20_0(const ZOAUUID& uuid, bool) {
  return TypeCodeCache::instance().findByUUID(uuid);
}

ZOATypeCode_20_0* getTC_ZOA_ZOAString_20_0() { return BuiltInTypes::instance().string(); }
ZOATypeCode_20_0* getTC_ZOA_ZOATypeCode_20_0() { return BuiltInTypes::instance().typeCode(); }
ZOATypeCode_20_0* getTC_ZOA_ZOAAnySequence_20_0() { return BuiltInTypes::instance().anySequence(); }
ZOATypeCode_20_0* getTC_ZOA_ZOAResult_20_0() { return BuiltInTypes::instance().result(); }
ZOATypeCode_20_0* getTC_ZOA_ZOAException_20_0() { return BuiltInTypes::instance().exception(); }
ZOATypeCode_20_0* getTC_ZOA_ZOASystemException_20_0() { return BuiltInTypes::instance().systemException(); }
ZOATypeCode_20_0* getBuiltInTypeCode(int32_t kind) { return BuiltInTypes::instance().byKind(kind); }

namespace TypeCodes {
void loadXMLTypeCodesFromString_20_0(const std::string& xml, bool, std::vector<TypeCodeRef>* loaded) {
  std::vector<TypeCodeRef> types = TypeCodeCache::instance().loadXML(xml);
  if (loaded) *loaded = std::move(types);
}
}  // namespace TypeCodes

}  // namespace ZOA
