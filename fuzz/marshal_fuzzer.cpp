// Feeds arbitrary bytes to the value readers, into any type the harness defines or into a
// type that the input itself defines (FuzzCases.h). A read either fails with the bridge's
// system exception or yields a value that writes and reads back to the same bytes; either
// way, destroying the value gives back every block of the host allocator. The run's
// -timeout and -rss_limit_mb catch blobs whose cost is not bounded by their size.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzCases.h"
#include "Marshal/BlobReader.h"
#include "Marshal/BlobWriter.h"
#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAException_20.h"

using ZOA::Framework::Remoting::ThriftRpc::BlobReader;
using ZOA::Framework::Remoting::ThriftRpc::BlobWriter;

namespace {

std::string encode(ZOA::ZOATypeCode_20_0* type, const void* value) {
  BlobWriter writer(&marshal_fuzz::setup().bridge);
  writer.write(type, value);
  return writer.bytes();
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "marshal fuzzer: %s\n", what);
  std::abort();
}

// Reads the value of `type` from the reader, then checks that it writes and reads back to
// the same bytes; a refused blob is fine. Returns whether the value read.
bool readAndRewrite(ZOA::ZOATypeCode_20_0* type, BlobReader& reader) {
  marshal_fuzz::FuzzSetup& s = marshal_fuzz::setup();
  {
    marshal_fuzz::OwnedValue value(type);
    bool read = false;
    try {
      reader.read(type, value.get());
      read = true;
    } catch (const ZOA::ZOASystemException_20&) {
      // A refused blob; what was built by then is destroyed below.
    }
    if (read) {
      const std::string once = encode(type, value.get());
      marshal_fuzz::OwnedValue again(type);
      BlobReader reader(&s.bridge, once);
      reader.read(type, again.get());
      if (!reader.atEnd()) fail("a re-encoded value is longer than what reads back");
      if (encode(type, again.get()) != once) fail("a value does not write back to the same bytes");
    }
    return read;
  }
}

// The server reads a call's parameters one after the other from one blob, sharing the
// blob's work budget: bytes left after a value are read as further values of the type.
void readParameters(ZOA::ZOATypeCode_20_0* type, BlobReader& reader) {
  constexpr int kMaxParameters = 4;
  for (int i = 0; i < kMaxParameters; ++i) {
    if (!readAndRewrite(type, reader) || reader.atEnd()) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marshal_fuzz::FuzzSetup& s = marshal_fuzz::setup();
  if (size < 1) return 0;
  const int64_t live = ZOA::Memory::liveBlocks();
  try {
    BlobReader reader(&s.bridge, data + 1, size - 1);
    if (data[0] == marshal_fuzz::kDefinedType) {
      // The blob names (and may define) the type of the value that follows it, as the
      // type code of an Any does.
      ZOA::TypeCodeRef defined;
      {
        marshal_fuzz::OwnedValue code(ZOA::getTC_ZOA_ZOATypeCode_20_0());
        reader.read(code.type(), code.get());
        defined = ZOA::TypeCodeRef::retain(code.as<ZOA::ZOATypeCode_20_0*>());
      }
      if (defined) readParameters(defined.get(), reader);
    } else {
      readParameters(s.types[data[0] % s.types.size()], reader);
    }
  } catch (const ZOA::ZOASystemException_20&) {
    // A type code that does not read.
  }
  if (ZOA::Memory::liveBlocks() != live) fail("host allocator blocks leaked");
  return 0;
}
