// Trace class "tc" is read once per process, so the traced conversions run in a child
// process of this test program started with DEBUG_THRIFTBRIDGE=tc.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "TestTypes.h"

namespace marshal_test {
namespace {

// The parent puts this variable in front of the child's command, and the initializer further down
// looks for it. Its presence alone decides, the value is not read.
const char* const kChildMarker = "ZOA_MARSHAL_TRACE_CHILD";

// Values whose sequences and arrays take the block path while "tc" is off.
std::vector<std::pair<std::string, std::string>> encodings(ThriftRpcBridgeData& bridge) {
  // Parent and child both run this function, so the names and their order match, and the hex text
  // can be compared across the two processes.
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&](const char* name, OwnedValue& value) {
    // The writer is used directly with the bridge passed in, because the child has no fixture
    // whose encode it could call.
    BlobWriter writer(&bridge);
    writer.write(value.type(), value.get());
    out.emplace_back(name, toHex(writer.bytes()));
  };
  OwnedValue ints(type("T.Int32Seq"));
  auto* i = static_cast<int32_t*>(ZOA::Values::allocSequence(ints.as<ZOASequence>(), type("ZOA.Int32"), 3));
  i[0] = 1, i[1] = 2, i[2] = 3;
  add("Int32Seq", ints);
  OwnedValue bytes(type("T.Int8Seq"));
  auto* b = static_cast<int8_t*>(ZOA::Values::allocSequence(bytes.as<ZOASequence>(), type("ZOA.Int8"), 2));
  b[0] = -1, b[1] = 5;
  add("Int8Seq", bytes);
  OwnedValue bools(type("T.BoolSeq"));
  // Element 1 is 7, a true value other than 1, so the block path and the traced path must agree on
  // how such a byte is written. Element 0 keeps what allocSequence put there.
  static_cast<uint8_t*>(ZOA::Values::allocSequence(bools.as<ZOASequence>(), type("ZOA.Bool"), 2))[1] = 7;
  add("BoolSeq", bools);
  OwnedValue wide(type("T.WCharSeq"));
  static_cast<uint16_t*>(ZOA::Values::allocSequence(wide.as<ZOASequence>(), type("ZOA.WChar"), 1))[0] = 0x20AC;
  add("WCharSeq", wide);
  OwnedValue shorts(type("T.Int16Vec"));
  static_cast<int16_t*>(ZOA::Values::allocSequence(shorts.as<ZOASequence>(), type("ZOA.Int16"), 1))[0] = -2;
  add("Int16Vec", shorts);
  OwnedValue colours(type("T.ColourSeq"));
  static_cast<uint32_t*>(ZOA::Values::allocSequence(colours.as<ZOASequence>(), type("T.Colour"), 2))[1] = 2;
  add("ColourSeq", colours);
  OwnedValue arr(type("T.Int8x4"));
  std::memcpy(arr.get(), "\x01\x02\x03\xff", 4);
  add("Int8x4", arr);
  return out;
}

// The traced child's whole job: print the encodings (and, for the unsupported-kind line,
// attempt one conversion that must fail), then leave. It runs while the program starts,
// before the test framework, so that the child is no test of its own.
void printEncodingsAsTracedChild() {
  // No suite setup runs in the child, so it loads the types and fills a bridge of its own before
  // it converts anything.
  ensureTestTypes();
  ThriftRpcBridgeData bridge;
  ZOA::Framework::Remoting::ThriftRpc::fillConverterTables(bridge);
  for (const auto& e : encodings(bridge)) std::printf("ENC %s %s\n", e.first.c_str(), e.second.c_str());
  // The Int32 member of T.WithNull is converted first, then the member without a converter raises.
  // The exception has to be caught here: one that left this function would end the child during
  // static initialization.
  OwnedValue value(type("T.WithNull"));
  BlobWriter writer(&bridge);
  bool raised = false;
  try {
    writer.write(value.type(), value.get());
  } catch (const ZOA::ZOASystemException_20&) {
    raised = true;
  }
  if (!raised) std::printf("ENC unsupported kind was converted\n");
  std::fflush(stdout);
}

// This initializer runs before main. In the child it ends in exit and never returns, in the parent
// it yields false. Code called from it may use function-local statics, as ensureTestTypes does,
// but must not count on namespace-scope objects of other source files being initialized yet.
const bool kTracedChildDone = [] {
  if (std::getenv(kChildMarker) == nullptr) return false;
  printEncodingsAsTracedChild();
  std::exit(0);
}();

class ConverterTraceTest : public TypedMarshalTest {};

TEST_F(ConverterTraceTest, TracedConversionWritesTheSameBytesAndTheTraceLines) {
  ASSERT_FALSE(kTracedChildDone);
  // The path names the parent's process id, because /proc/self would be resolved by the shell that
  // popen starts and lead to the shell's own program. Standard error is merged into the pipe, so
  // trace lines and ENC lines arrive in one text.
  const std::string command = std::string(kChildMarker) + "=1 DEBUG_THRIFTBRIDGE=tc /proc/" +
                              std::to_string(getpid()) + "/exe 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> child(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(child);
  std::string output;
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), child.get())) > 0) output.append(chunk.data(), n);

  // The encodings are made again in this process, where the block path is taken as long as "tc" is
  // off. The newline at the end of the searched text makes the whole encoding match, not just its
  // beginning.
  for (const auto& e : encodings(m_bridge)) {
    EXPECT_NE(output.find("ENC " + e.first + " " + e.second + "\n"), std::string::npos)
        << e.first << " traced and untraced differ; untraced " << e.second;
  }
  EXPECT_EQ(output.find("ENC unsupported kind was converted"), std::string::npos);
  const std::string pid = "pid[";
  // The fragments leave out the process id and the addresses, which change from run to run. The
  // value 8364 is 0x20AC, the one WChar element, and 3 is the last Int32. The line for T.Null also
  // shows that the child got as far as the unsupported conversion.
  for (const char* line : {"] ==SequenceBinToRpc: content=ZOA.Int32 bindata=0x", "] Int32BinToRpc: bindata=0x",
                           "] ==Value: 3\n", "] ==VectorBinToRpc: content=ZOA.Int16 bindata=",
                           "] BoolBinToRpc: bindata=", "] ==Value: 1\n", "] ==ArrayBinToRpc: content=ZOA.Int8 bindata=",
                           "] WCharBinToRpc: bindata=", "] ==Value: 8364\n", "] EnumBinToRpc: bindata=",
                           "] ==StructureBinToRpc: content=T.WithNull bindata=",
                           "] ==NotImplemented: type=T.Null\n", ", octetidx=4\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << "no line with: " << line;
  }
  EXPECT_NE(output.find(pid), std::string::npos);
}

}  // namespace
}  // namespace marshal_test
