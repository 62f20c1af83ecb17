/*
 * Maps message table names to ids and back through two maps that mirror each other. insertTable is
 * the one place that adds pairs, and it refuses those that would break the one-to-one match; the
 * constructor, addTable and addTables go through it. fromEnvironment starts from the default
 * tables and adds those of ZOA_MSG_TABLES, and the getters search one map each under m_mutex.
 */
#include "ZOA/Services/MessageDispatcherService.h"

#include <utility>
#include <vector>

#include "ZOA/HostResultCodes.h"
#include "ZOA/ZOAEnv.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {

namespace {

// A decimal id in 1..UINT32_MAX, digits only; false otherwise.
bool parseTableId(const std::string& text, uint32_t* id) {
  // Ten digits are enough for 4294967295, and the limit keeps the 64-bit sum from overflowing, so
  // the range can be checked after the loop. Leading zeros count towards it: "007" gives 7, but
  // eleven digits are refused whatever their value.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0 || value > UINT32_MAX) return false;
  *id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

MessageDispatcherService::MessageDispatcherService() {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  // These pairs are taken before any configuration: a later "Extra=1" raises because 1 names
  // ZOA.Kernel, while "ZOA.Kernel=1" is accepted and changes nothing.
  insertTable(m_idsByName, m_namesById, "ZOA.Kernel", 1, HostCodes::kInvalidArgument, "default tables");
  insertTable(m_idsByName, m_namesById, "ZOA.Remoting", 2, HostCodes::kInvalidArgument, "default tables");
}

CountedRef<MessageDispatcherService> MessageDispatcherService::fromEnvironment() {
  CountedRef<MessageDispatcherService> service = makeService<MessageDispatcherService>();
  std::string list = getZOAEnvValue_20_0("ZOA_MSG_TABLES");
  if (!list.empty()) service->addTables(list, "ZOA_MSG_TABLES");
  return service;
}

void MessageDispatcherService::addTable(const std::string& name, uint32_t id) {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  insertTable(m_idsByName, m_namesById, name, id, HostCodes::kInvalidArgument, "addTable");
}

void MessageDispatcherService::addTables(const std::string& list, const std::string& origin) {
  std::vector<std::pair<std::string, uint32_t>> parsed;
  size_t start = 0;
  int entryNumber = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;  // "a=1::b=2" and a trailing ':' are tolerated
    ++entryNumber;
    size_t eq = entry.find('=');
    uint32_t id = 0;
    // The first '=' splits the entry, so "a=1=2" leaves "1=2" as the id, which is not all digits
    // and raises. Blanks are not trimmed, so "a= 1" raises too.
    if (eq == std::string::npos || eq == 0 || !parseTableId(entry.substr(eq + 1), &id)) {
      raiseSystemException(HostCodes::kConfigurationError,
                           origin + ": entry " + std::to_string(entryNumber) + " '" + entry +
                               "' is not of the form name=id (id a decimal number from 1 to 4294967295)");
    }
    parsed.emplace_back(entry.substr(0, eq), id);
  }
  // The lock is held from the copy to the swap; if it were released in between, a table added by
  // another thread would be lost when the copies replace the members.
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  // Built on copies and committed whole, so a bad entry leaves the tables as they were.
  std::map<std::string, uint32_t> ids = m_idsByName;
  std::map<uint32_t, std::string> names = m_namesById;
  // Each pair is also checked against those before it in the list: "a=5:b=5" raises at b, and
  // neither is added.
  for (const auto& p : parsed) insertTable(ids, names, p.first, p.second, HostCodes::kConfigurationError, origin);
  m_idsByName.swap(ids);
  m_namesById.swap(names);
}

void MessageDispatcherService::insertTable(std::map<std::string, uint32_t>& idsByName,
                                           std::map<uint32_t, std::string>& namesById,
                                           const std::string& name, uint32_t id, int32_t errorCode,
                                           const std::string& origin) {
  if (name.empty() || name.find_first_of(":=") != std::string::npos || id == 0) {
    raiseSystemException(errorCode, origin + ": invalid message table '" + name + "' with id " +
                                        std::to_string(id) +
                                        " (the name must be non-empty without ':' or '=', the id above 0)");
  }
  auto byName = idsByName.find(name);
  auto byId = namesById.find(id);
  // The maps mirror each other, so a name found with this id needs no look at byId.
  if (byName != idsByName.end() && byName->second == id) return;
  if (byName != idsByName.end()) {
    raiseSystemException(errorCode, origin + ": message table '" + name + "' already has id " +
                                        std::to_string(byName->second) + ", cannot give it id " +
                                        std::to_string(id));
  }
  if (byId != namesById.end()) {
    raiseSystemException(errorCode, origin + ": message table id " + std::to_string(id) +
                                        " already names '" + byId->second + "', cannot give it to '" +
                                        name + "'");
  }
  // Reached only when neither the name nor the id is bound; both maps must gain the pair together,
  // or the two lookups would disagree.
  idsByName.emplace(name, id);
  namesById.emplace(id, name);
}

size_t MessageDispatcherService::tableCount() const {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  return m_idsByName.size();
}

ZOAResult_20_0 MessageDispatcherService::getTableId(const icu::UnicodeString& name, uint32_t* tableId) {
  std::string key;
  // The keys are UTF-8, so the name is converted first; this touches no shared state and needs no
  // lock.
  name.toUTF8String(key);
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  auto it = m_idsByName.find(key);
  if (it == m_idsByName.end() || !tableId) return ZOAResult_20_0::error(HostCodes::kUnknownMessageTable);
  *tableId = it->second;
  return ZOAResult_20_0::ok();
}

ZOAResult_20_0 MessageDispatcherService::getTableName(uint32_t tableId, icu::UnicodeString* name) {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  auto it = m_namesById.find(tableId);
  // A null out pointer gets the same error as an unknown id.
  if (it == m_namesById.end() || !name) return ZOAResult_20_0::error(HostCodes::kUnknownMessageTable);
  *name = icu::UnicodeString::fromUTF8(it->second);
  return ZOAResult_20_0::ok();
}

}  // namespace ZOA
