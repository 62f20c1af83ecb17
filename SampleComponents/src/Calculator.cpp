/*
 * Builds the calculator object. makeCalculator loads the type definitions, fetches the types it
 * needs from the cache and registers one lambda for each method with a LocalObjectBuilder. Loading
 * has to come first, because requiredType treats a name missing from the cache as misuse. Each
 * lambda reads its arguments by position from the CallFrame and leaves its results, or a raised
 * exception, in the same frame; those that need a type at call time capture a reference to it.
 */
#include "samples/Calculator.h"

#include <cstdint>
#include <string>

#include "CalculatorTypes.h"
#include "ZOA/Component/LocalObjectBuilder.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAValues.h"

namespace zoasamples {

namespace {

using ZOA::Component::CallFrame;

// Sequence elements and the return value are accessed in place as this struct, so its members must
// match Demo.Point in order, type and layout.
struct Point {
  double x;
  double y;
};

ZOA::TypeCodeRef requiredType(const char* name) {
  ZOA::TypeCodeRef type = ZOA::getCachedTypeCode_20_0(name, false);
  if (!type) ZOA::Values::misuse(std::string("calculator: type ") + name + " is not loaded");
  return type;
}

}  // namespace

void loadCalculatorTypes(std::vector<ZOA::TypeCodeRef>* loaded) {
  ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(calculatorTypesXml(), true, loaded);
}

ZOA::Component::LocalObjectRef makeCalculator() {
  loadCalculatorTypes();
  ZOA::TypeCodeRef calcError = requiredType("Demo.CalcError");
  ZOA::TypeCodeRef numbers = requiredType("Demo.Numbers");
  ZOA::TypeCodeRef point = requiredType("Demo.Point");
  return ZOA::Component::LocalObjectBuilder(kCalculatorImplementation)
      .implement(requiredType(kCalculatorInterface))
      .on("add",
          [](CallFrame& f) {
            // Wraps like the machine does rather than overflowing.
            f.ret<int32_t>() = static_cast<int32_t>(static_cast<uint32_t>(f.in<int32_t>(0)) +
                                                    static_cast<uint32_t>(f.in<int32_t>(1)));
          })
      .on("divide",
          [calcError](CallFrame& f) {
            const int32_t dividend = f.in<int32_t>(0);
            const int32_t divisor = f.in<int32_t>(1);
            // Both cases are undefined in C++ and must be caught before the division: -2147483648
            // / -1 would be 2147483648, one more than an int32_t holds.
            if (divisor == 0 || (divisor == -1 && dividend == INT32_MIN)) {
              f.raise(calcError.get(), divisor == 0 ? "division by zero" : "quotient out of range");
              // Set after raise, which gives the exception the type that has this member.
              ZOA::Values::classMember<int32_t>(f.exception(), "operand") = dividend;
              return;
            }
            // Division truncates toward zero, so -7 divided by 2 gives quotient -3 and remainder
            // -1.
            f.out<int32_t>(2) = dividend % divisor;
            f.ret<int32_t>() = dividend / divisor;
          })
      .on("scale", [](CallFrame& f) { f.inout<double>(0) *= f.in<double>(1); })
      .on("concat", [](CallFrame& f) { f.returnString(f.string(0) + f.string(1)); })
      .on("sum",
          [numbers](CallFrame& f) {
            const auto& values = f.in<ZOASequence>(0);
            const ZOA::ZOATypeCode_20_0* element = numbers->getContentType();
            // 64 bits are enough for the largest count of int32_t elements; an empty sequence sums
            // to 0.
            int64_t total = 0;
            for (int32_t i = 0; i < values.count; ++i) {
              total += ZOA::Values::element<int32_t>(values, element, i);
            }
            f.ret<int64_t>() = total;
          })
      .on("digits",
          [numbers](CallFrame& f) {
            // An unsigned number prints as digits alone, with no sign: 407 becomes the elements 4,
            // 0, 7, and 0 becomes a single 0.
            const std::string text = std::to_string(f.in<uint32_t>(0));
            auto& result = f.ret<ZOASequence>();
            ZOA::ZOATypeCode_20_0* element = numbers->getContentType();
            ZOA::Values::allocSequence(result, element, static_cast<int32_t>(text.size()));
            for (size_t i = 0; i < text.size(); ++i) {
              ZOA::Values::element<int32_t>(result, element, static_cast<int32_t>(i)) = text[i] - '0';
            }
          })
      .on("centroid",
          [calcError, point](CallFrame& f) {
            const auto& points = f.in<ZOASequence>(0);
            // Without this check an empty sequence would divide 0.0 by 0 and return NaN
            // coordinates.
            if (points.count < 1) {
              f.raise(calcError.get(), "no points");
              return;
            }
            Point sum{0, 0};
            for (int32_t i = 0; i < points.count; ++i) {
              const auto& p = ZOA::Values::element<Point>(points, point.get(), i);
              sum.x += p.x;
              sum.y += p.y;
            }
            f.ret<Point>() = Point{sum.x / points.count, sum.y / points.count};
          })
      .build();  // getImplName is answered with the implementation name
}

}  // namespace zoasamples
