// MessageDispatcherService: the message tables by name and id, and their configuration.
#include "ZOA/Services/MessageDispatcherService.h"

#include <gtest/gtest.h>

#include "ZOA/HostResultCodes.h"
#include "support/ScopedEnv.h"

namespace {

using ZOA::MessageDispatcherService;
using zoatest::ScopedEnv;

// The id starts as 0xdeadbeef, so a lookup that fails without writing its output hands that value
// back, and a test can tell "left untouched" from any real id. The result code is passed on only
// when the caller gives a place for it.
uint32_t idOf(MessageDispatcherService& d, const std::string& utf8Name, uint32_t* errorCode = nullptr) {
  uint32_t id = 0xdeadbeef;
  ZOAResult_20_0 r = d.getTableId(icu::UnicodeString::fromUTF8(utf8Name), &id);
  if (errorCode) *errorCode = r.errorCode;
  return id;
}

std::string nameOf(MessageDispatcherService& d, uint32_t id, uint32_t* errorCode = nullptr) {
  // Same idea as the sentinel in idOf: a failed lookup must leave this text as it was.
  icu::UnicodeString name("untouched");
  ZOAResult_20_0 r = d.getTableName(id, &name);
  if (errorCode) *errorCode = r.errorCode;
  std::string utf8;
  name.toUTF8String(utf8);
  return utf8;
}

TEST(MessageDispatcherService, DefaultTablesAndUnknownLookups) {
  auto d = ZOA::makeService<MessageDispatcherService>();
  // 99 is neither outcome expected below, so the first check of code proves that the lookup really
  // set it to 0.
  uint32_t code = 99;
  EXPECT_EQ(idOf(*d, "ZOA.Kernel", &code), 1u);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(nameOf(*d, 2, &code), "ZOA.Remoting");
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(idOf(*d, "ZOA.Unknown", &code), 0xdeadbeefu);
  EXPECT_EQ(code, ZOA::HostCodes::kUnknownMessageTable);
  EXPECT_EQ(nameOf(*d, 0, &code), "untouched");
  EXPECT_EQ(code, ZOA::HostCodes::kUnknownMessageTable);
  // The failed lookups above must not have created entries; only the two default tables are there.
  EXPECT_EQ(d->tableCount(), 2u);
}

// A name maps to one id and an id to one name. Repeating an identical pair changes nothing, while
// a pair that contradicts either direction throws.
TEST(MessageDispatcherService, AddTableRejectsConflictsAndImpossibleEntries) {
  auto d = ZOA::makeService<MessageDispatcherService>();
  d->addTable("Tabelle-\xc3\xa4", 9);
  d->addTable("Tabelle-\xc3\xa4", 9);  // the same pair again is fine
  // The non-ASCII name goes through UTF-8 and UnicodeString in both directions and must come back
  // byte for byte.
  EXPECT_EQ(idOf(*d, "Tabelle-\xc3\xa4"), 9u);
  EXPECT_EQ(nameOf(*d, 9), "Tabelle-\xc3\xa4");
  struct Case {
    const char* name;
    uint32_t id;
    const char* text;
  } cases[] = {
      {"ZOA.Kernel", 3, "addTable: message table 'ZOA.Kernel' already has id 1, cannot give it id 3"},
      {"Other", 2, "addTable: message table id 2 already names 'ZOA.Remoting', cannot give it to 'Other'"},
      {"Zero", 0, "addTable: invalid message table 'Zero' with id 0 (the name must be non-empty without ':' or '=', the id above 0)"},
      {"", 5, "addTable: invalid message table '' with id 5 (the name must be non-empty without ':' or '=', the id above 0)"},
      {"a:b", 5, "addTable: invalid message table 'a:b' with id 5 (the name must be non-empty without ':' or '=', the id above 0)"},
  };
  // All cases run against the same service, so a wrongly accepted entry would also show up in the
  // final count.
  for (const Case& c : cases) {
    try {
      d->addTable(c.name, c.id);
      ADD_FAILURE() << "accepted " << c.name;
    } catch (const ZOA::ZOASystemException_20& e) {
      EXPECT_EQ(e.getCode(), ZOA::HostCodes::kInvalidArgument);
      EXPECT_EQ(e.getText(), c.text);
    }
  }
  // Two defaults plus the one table added twice at the start; the rejected entries left nothing
  // behind.
  EXPECT_EQ(d->tableCount(), 3u);
}

TEST(MessageDispatcherService, TablesFromTheEnvironment) {
  // The doubled colon and the trailing one produce empty entries, which are skipped rather than
  // refused. 4294967295 is the largest id that fits in uint32_t.
  ScopedEnv tables("ZOA_MSG_TABLES", "T1=7::Orders=4294967295:");
  auto d = MessageDispatcherService::fromEnvironment();
  EXPECT_EQ(idOf(*d, "T1"), 7u);
  EXPECT_EQ(nameOf(*d, 4294967295u), "Orders");
  EXPECT_EQ(idOf(*d, "ZOA.Kernel"), 1u) << "the defaults stay";
}

// Entries are counted from 1 in the messages, so in "T3=9:T4" the faulty one is entry 2. Conflicts
// reuse the wording of addTable but carry the list's source as prefix and the configuration error
// code.
TEST(MessageDispatcherService, MalformedListIsRejectedWholeWithTheEntryNamed) {
  const char* expectedForm = " is not of the form name=id (id a decimal number from 1 to 4294967295)";
  struct Case {
    const char* list;
    std::string text;
  } cases[] = {
      {"T3=9:T4", std::string("ZOA_MSG_TABLES: entry 2 'T4'") + expectedForm},
      {"=5", std::string("ZOA_MSG_TABLES: entry 1 '=5'") + expectedForm},
      {"T3=", std::string("ZOA_MSG_TABLES: entry 1 'T3='") + expectedForm},
      {"T3=x1", std::string("ZOA_MSG_TABLES: entry 1 'T3=x1'") + expectedForm},
      {"T3=-1", std::string("ZOA_MSG_TABLES: entry 1 'T3=-1'") + expectedForm},
      {"T3=0", std::string("ZOA_MSG_TABLES: entry 1 'T3=0'") + expectedForm},
      {"T3=4294967296", std::string("ZOA_MSG_TABLES: entry 1 'T3=4294967296'") + expectedForm},
      {"T3=9:ZOA.Kernel=10", "ZOA_MSG_TABLES: message table 'ZOA.Kernel' already has id 1, cannot give it id 10"},
      {"T3=9:T4=9", "ZOA_MSG_TABLES: message table id 9 already names 'T3', cannot give it to 'T4'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Each list gets a fresh service, so the count of 2 afterwards shows that a valid leading
    // entry such as T3=9 was not kept when a later one failed.
    auto d = ZOA::makeService<MessageDispatcherService>();
    try {
      d->addTables(c.list, "ZOA_MSG_TABLES");
      ADD_FAILURE() << "accepted";
    } catch (const ZOA::ZOASystemException_20& e) {
      EXPECT_EQ(e.getCode(), ZOA::HostCodes::kConfigurationError);
      EXPECT_EQ(e.getText(), c.text);
    }
    EXPECT_EQ(d->tableCount(), 2u) << "nothing of a rejected list is added";
  }
  // The loop hands its lists to addTables directly; this checks that the same refusal also comes
  // out of fromEnvironment.
  ScopedEnv tables("ZOA_MSG_TABLES", "broken");
  EXPECT_THROW(MessageDispatcherService::fromEnvironment(), ZOA::ZOASystemException_20);
}

}  // namespace
