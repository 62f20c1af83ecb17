// Feeds arbitrary bytes to the value readers. A read either fails with the bridge's
// system exception or yields a value that writes and reads back to the same bytes; either
// way, destroying the value gives back every block of the host allocator.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzCases.h"
#include "Marshal/BlobReader.h"
#include "Marshal/BlobWriter.h"
#include "ZOA/HostMemory.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marshal_fuzz::FuzzSetup& s = marshal_fuzz::setup();
  if (size < 1) return 0;
  ZOA::ZOATypeCode_20_0* type = s.types[data[0] % s.types.size()];
  const int64_t live = ZOA::Memory::liveBlocks();
  {
    marshal_fuzz::OwnedValue value(type);
    bool read = false;
    try {
      BlobReader reader(&s.bridge, data + 1, size - 1);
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
  }
  if (ZOA::Memory::liveBlocks() != live) fail("host allocator blocks leaked");
  return 0;
}
