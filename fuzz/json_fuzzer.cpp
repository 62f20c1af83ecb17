// Feeds arbitrary text to the JSON reader of the values (ValueJson), as zoahost call
// reads an argument or a --json-lines line: the first byte picks the type, the rest is
// parsed and converted. A text either fails with the mapping's JsonValueError or yields
// a value whose JSON converts back to the same JSON; either way, destroying the value
// gives back every block of the host allocator. Deep nesting must be refused while
// parsing, before anything walks it: the run's -timeout and -rss_limit_mb, and
// AddressSanitizer's stack checks, catch a text whose cost its size does not bound.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "JsonFuzzCases.h"
#include "ZOA/HostMemory.h"
#include "ZOA/Json/ValueJson.h"
#include "ZOA/ZOAValues.h"

using ZOA::Json::Document;
using ZOA::Json::JsonValueError;
using ZOA::Json::ValueJson;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "json fuzzer: %s\n", what);
  std::abort();
}

// No bridge: an object reference is refused as zoahost would refuse one it cannot use.
class NoBridge : public ZOA::Json::InterfaceTexts {
 public:
  std::string textOf(const ZOA::ZOATypeCode_20_0*, ZOABinaryObject*) override {
    throw std::runtime_error("no bridge");
  }
  ZOABinaryObject* objectOf(const ZOA::ZOATypeCode_20_0*, const std::string&) override {
    throw std::runtime_error("no bridge");
  }
};

void convert(ZOA::ZOATypeCode_20_0* type, const std::string& text) {
  NoBridge interfaces;
  ZOA::Values::OwnedValue value(type);
  try {
    ValueJson::fromParsed(type, ValueJson::parse(text, "v"), value.get(), "v", &interfaces);
  } catch (const JsonValueError&) {
    return;  // refused; the value is empty again
  }
  const Document once = ValueJson::toJson(type, value.get(), "v", &interfaces);
  ZOA::Values::OwnedValue again(type);
  ValueJson::fromJson(type, once, again.get(), "v", &interfaces);
  if (ValueJson::toJson(type, again.get(), "v", &interfaces) != once) fail("a value's JSON does not read back to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto& types = json_fuzz::types();
  const int64_t live = ZOA::Memory::liveBlocks();
  convert(types[data[0] % types.size()].get(), std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (ZOA::Memory::liveBlocks() != live) fail("host allocator blocks leaked");
  return 0;
}
