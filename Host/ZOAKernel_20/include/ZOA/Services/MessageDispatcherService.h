#pragma once
// The host's message dispatcher: the registry of named message tables and their ids,
// through which result records name the table of their message. Thread-safe: both
// indexes are guarded by m_mutex.
#include <cstdint>
#include <map>
#include <string>

#include "ZOA/CountedRef.h"
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/Mutex_20_0.h"
#include "ZOA/ServiceObject.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {

class MessageDispatcherService : public ServiceObject<ZOAIMsgTableManagerInterface> {
 public:
  static constexpr const char* serviceName() { return "ZOA.Framework.MessageDispatcher"; }

  // The default tables only: "ZOA.Kernel" 1, "ZOA.Remoting" 2.
  MessageDispatcherService();
  // The default tables plus those of ZOA_MSG_TABLES ("name=id:name=id"); raises
  // ZOASystemException_20 (HostCodes::kConfigurationError) for a malformed entry.
  static CountedRef<MessageDispatcherService> fromEnvironment();

  // Adds a table. The name must be non-empty without ':' or '=' and the id above 0 (0
  // means "no table" in result records). Adding the same pair again is a no-op; a name
  // or id already bound differently raises (HostCodes::kInvalidArgument).
  void addTable(const std::string& name, uint32_t id);
  // Adds every entry of a "name=id:name=id" list; `origin` names the source in errors.
  // The list is checked whole before any entry is added.
  void addTables(const std::string& list, const std::string& origin);
  size_t tableCount() const;

  // errorCode 0 and the id / name when known, else HostCodes::kUnknownMessageTable with
  // the out value untouched.
  ZOAResult_20_0 getTableId(const icu::UnicodeString& name, uint32_t* tableId) override;
  ZOAResult_20_0 getTableName(uint32_t tableId, icu::UnicodeString* name) override;

 private:
  ~MessageDispatcherService() override = default;
  // Adds the pair to the two indexes given (the members, with m_mutex held, or copies).
  static void insertTable(std::map<std::string, uint32_t>& idsByName,
                          std::map<uint32_t, std::string>& namesById, const std::string& name,
                          uint32_t id, int32_t errorCode, const std::string& origin);

  mutable ZOA::Threading::Mutex_20_0 m_mutex;
  std::map<std::string, uint32_t> m_idsByName ZOA_GUARDED_BY(m_mutex);  // names in UTF-8
  std::map<uint32_t, std::string> m_namesById ZOA_GUARDED_BY(m_mutex);
};

}  // namespace ZOA
