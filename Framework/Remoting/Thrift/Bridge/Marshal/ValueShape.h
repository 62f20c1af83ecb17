#pragma once
// What reading a value of a type takes, worked out from the type alone before anything is
// read or allocated for it: the least number of blob bytes its encoding takes, how many
// conversions reading it makes (and so how many parts destroying it visits), and whether
// every part it holds by value has a reader. Types share members, so one type can stand
// for exponentially many parts (D0 empty, Dk holding two Dk-1): the analysis visits each
// type once and saturates instead of counting parts one by one, and it gives up after a
// given number of steps, which bounds its own cost by the work the caller can still pay.
#include <cstdint>
#include <unordered_map>

#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct ThriftRpcBridgeData;

// More than any blob can hold or any budget allows; sizes and work saturate here.
constexpr uint64_t kWireSizeLimit = uint64_t{1} << 33;
constexpr uint64_t kWorkLimit = uint64_t{1} << 62;

struct ValueShape {
  uint64_t minWire = 0;  // least blob bytes of an encoding, saturating at kWireSizeLimit
  // Conversions of one value: the value itself and every member, element and content
  // held by value, saturating at kWorkLimit. Parts that are skipped (arrays of elements
  // that hold nothing) count once. Sequences and Anys count as one: their elements and
  // content are charged when their count or type is read.
  uint64_t work = 1;
  // A structure without members, or an array of such (also nested): no memory, no bytes.
  bool holdsNothing = false;
  // Levels of structures and arrays below the value (0 for a structure without members).
  uint32_t levels = 0;
  // Some part held by value has no reader (a kind the bridge does not convert, or a
  // missing member or element type); `unsupportedType` is that part's type, or null.
  bool unsupported = false;
  const ZOATypeCode_20_0* unsupportedType = nullptr;
  // By-value nesting beyond kMaxNestingDepth levels.
  bool tooDeep = false;
};

class ValueShapes {
 public:
  // stepLimit: analysis steps (one per type and per member) after which every shape
  // reports kWorkLimit, which a caller that can pay less than stepLimit refuses anyway.
  ValueShapes(const ThriftRpcBridgeData* bridge, uint64_t stepLimit)
      : m_bridge(bridge), m_stepLimit(stepLimit) {}
  ValueShapes(const ValueShapes&) = delete;
  ValueShapes& operator=(const ValueShapes&) = delete;

  // `depth`: how many composites enclose the value (the reading context's depth).
  ValueShape of(const ZOATypeCode_20_0* typeCode, uint32_t depth) {
    return shapeOf(typeCode, depth);
  }

  // Arrays of elements that hold nothing are neither read element by element nor walked
  // when destroyed: the host's destroyer skips them too, but only up to this many levels
  // of nesting (it walks deeper ones), so elements nested deeper are counted one by one.
  static bool skipsElements(const ValueShape& element) {
    return element.holdsNothing && element.levels <= kHostSkipLevels;
  }
  static constexpr uint32_t kHostSkipLevels = 64;

 private:
  ValueShape shapeOf(const ZOATypeCode_20_0* typeCode, uint32_t depth);
  ValueShape composite(const ZOATypeCode_20_0* typeCode, uint32_t depth);
  bool hasReader(int32_t kind) const;

  const ThriftRpcBridgeData* m_bridge;
  uint64_t m_stepLimit;
  uint64_t m_steps = 0;
  bool m_exhausted = false;
  // Shapes of the structures and arrays met so far; others are known from their kind.
  std::unordered_map<const ZOATypeCode_20_0*, ValueShape> m_known;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
