// A bridge without TbReclaimDeadPeers reads the caller entries that reclaiming peers add to
// their requests as it reads any attribute it does not know: not at all. Two raw peers of
// the test process's listener, naming themselves or not, get the same answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/ObjectReferenceTest.h"
#include "remote/RecordingListener.h"
#include "remote/ReferenceCallScript.h"
#include "remote/ReferenceText.h"

namespace {

using namespace zoatest;

using CallerEntries = ObjectReferenceTest<false>;

TEST_F(CallerEntries, AreReadAsBeforeByABridgeThatDoesNotReclaim) {
  ASSERT_FALSE(kTestProcessReclaimsDeadPeers);
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "peers that say who they are" : "peers that send the usual attributes");
    RecordingListener listener;
    const thr::ZOA_POR por = porOf(bridge.referenceText("Demo.IListener", listener.object()));
    EXPECT_EQ(runReferenceCallScript(por, "Demo.IListener", named ? &firstRawRun() : nullptr,
                                     named ? &secondRawRun() : nullptr),
              answersAsBefore());
    EXPECT_EQ(1, listener.references()) << "the object's stub ended";
  }
}

}  // namespace
