// How a request names its caller and the reader of a held reference's text, how the
// entries are read back (a peer's values are taken only in the form a registry writes),
// the two switches that turn reclaiming on, and what the entries cost a POR against the
// attribute cap.
#include "Frame/PeerIdentity.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Frame/ReclaimSettings.h"
#include "Server/PorText.h"

namespace {

using namespace ZOA::Framework::Remoting::ThriftRpc;
using Attributes = std::map<std::string, std::string>;

const PeerIdentity kCaller{"192.0.2.5", "0x00000101", "000123456789"};

TEST(PeerIdentity, EntriesOfBothRolesReadBackUnderKeysOfTheirOwn) {
  Attributes attributes{{"kid", "0x00000001"}, {"sst", "000000000007"}};
  kCaller.addCallerEntries(attributes);
  const PeerIdentity reader{"192.0.2.6", "0x00000102", "004294967295"};
  reader.addReaderEntries(attributes);
  EXPECT_EQ(attributes, (Attributes{{"caller.addr", "192.0.2.5"},
                                    {"caller.kid", "0x00000101"},
                                    {"caller.sst", "000123456789"},
                                    {"kid", "0x00000001"},
                                    {"reader.addr", "192.0.2.6"},
                                    {"reader.kid", "0x00000102"},
                                    {"reader.sst", "004294967295"},
                                    {"sst", "000000000007"}}));
  PeerIdentity read;
  ASSERT_EQ(PeerIdentity::callerOf(attributes, &read), PeerIdentity::Entries::kPresent);
  EXPECT_EQ(read, kCaller);
  ASSERT_EQ(PeerIdentity::readerOf(attributes, &read), PeerIdentity::Entries::kPresent);
  EXPECT_EQ(read, reader);
  EXPECT_EQ(kCaller.text(), "kernel 0x00000101 at 192.0.2.5 (sst 000123456789)");
}

TEST(PeerIdentity, OnlyTheFormsARegistryWritesAreTaken) {
  const struct {
    const char* why;
    Attributes attributes;
    PeerIdentity::Entries expected;
  } cases[] = {
      {"the usual attributes alone", {{"kid", "0x00000001"}, {"sst", "000000000007"}, {"sec", "U"}},
       PeerIdentity::Entries::kAbsent},
      {"all three", {{"caller.addr", "10.1.2.3"}, {"caller.kid", "0xdeadbeef"}, {"caller.sst", "000000000000"}},
       PeerIdentity::Entries::kPresent},
      {"no start stamp", {{"caller.addr", "10.1.2.3"}, {"caller.kid", "0x00000001"}},
       PeerIdentity::Entries::kMalformed},
      {"an upper-case kernel id", {{"caller.addr", "10.1.2.3"}, {"caller.kid", "0xDEADBEEF"}, {"caller.sst", "000000000000"}},
       PeerIdentity::Entries::kMalformed},
      {"a kernel id without 0x", {{"caller.addr", "10.1.2.3"}, {"caller.kid", "00000001"}, {"caller.sst", "000000000000"}},
       PeerIdentity::Entries::kMalformed},
      {"an 11-digit stamp", {{"caller.addr", "10.1.2.3"}, {"caller.kid", "0x00000001"}, {"caller.sst", "00000000000"}},
       PeerIdentity::Entries::kMalformed},
      {"a host name", {{"caller.addr", "peer.example"}, {"caller.kid", "0x00000001"}, {"caller.sst", "000000000000"}},
       PeerIdentity::Entries::kMalformed},
      {"an address of 16 characters", {{"caller.addr", "255.255.255.2555"}, {"caller.kid", "0x00000001"}, {"caller.sst", "000000000000"}},
       PeerIdentity::Entries::kMalformed},
      {"an empty address", {{"caller.addr", ""}, {"caller.kid", "0x00000001"}, {"caller.sst", "000000000000"}},
       PeerIdentity::Entries::kMalformed},
  };
  for (const auto& c : cases) {
    PeerIdentity read{"untouched", "", ""};
    EXPECT_EQ(PeerIdentity::callerOf(c.attributes, &read), c.expected) << c.why;
    if (c.expected != PeerIdentity::Entries::kPresent) {
      EXPECT_EQ(read.addr, "untouched") << c.why;
    }
  }
}

TEST(PeerIdentity, TheOwnerOfAnObjectIsItsServersAddressKernelAndStamp) {
  ZOA_POR por;
  por.serverInfo.ep.addr = "192.0.2.5";
  por.serverInfo.ep.port = 32768;
  por.serverInfo.attributes = {{"kid", "0x00000101"}, {"sst", "000123456789"}, {"sec", "U"}, {"pid", "04711"}};
  PeerIdentity owner;
  ASSERT_TRUE(PeerIdentity::ownerOf(por, &owner));
  EXPECT_EQ(owner, kCaller);
  por.serverInfo.attributes.erase("sst");
  EXPECT_FALSE(PeerIdentity::ownerOf(por, &owner));
}

// A holdReference carries the most: the usual seven attributes (with trace class "es"),
// the caller's three and the reader's three, far below the 64 that a POR read from a
// reference text may have; its text reads back whole.
TEST(PeerIdentity, ThePorOfAHoldStaysFarBelowTheAttributeCap) {
  ZOA_POR por;
  por.serverInfo.ep.addr = "192.0.2.5";
  por.serverInfo.ep.port = 32768;
  por.reference = "000001C4F2A03B10";
  por.serverInfo.attributes = {{"name", "tbs_u"}, {"sec", "U"},           {"pid", "04711"},     {"kid", "0x00000001"},
                               {"sst", "000123456789"}, {"impl", "Calc"}, {"intf", "Demo.ICalculator"}};
  kCaller.addCallerEntries(por.serverInfo.attributes);
  kCaller.addReaderEntries(por.serverInfo.attributes);
  const std::string text = PorText::porToString(por);
  EXPECT_EQ(PorText::attributeCount(text), 13u);
  EXPECT_LE(PorText::attributeCount(text) * 4, PorText::kMaxAttributes);
  EXPECT_EQ(PorText::porFromString(text).serverInfo.attributes, por.serverInfo.attributes);
}

TEST(ReclaimSettings, UniqueKernelIdsNeedReclaimingOn) {
  ReclaimSettings::setForTesting(false, true);
  EXPECT_FALSE(ReclaimSettings::reclaimDeadPeers());
  EXPECT_FALSE(ReclaimSettings::uniqueKernelIds());
  ReclaimSettings::setForTesting(true, true);
  EXPECT_TRUE(ReclaimSettings::uniqueKernelIds());
  ReclaimSettings::setForTesting(false, false);
}

}  // namespace
