// LocalObject and LocalObjectBuilder: a real ZOABinary object made of interface type
// codes and C++ callables, seen through its four C-style operations.
#include "ZOA/Component/LocalObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ZOA/Component/LocalObjectBuilder.h"
#include "ZOA/HostMemory.h"
#include "ZOA/HostResultCodes.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"

namespace {

using ZOA::Component::CallFrame;
using ZOA::Component::LocalObject;
using ZOA::Component::LocalObjectBuilder;
using ZOA::Component::LocalObjectRef;
using ZOA::Values::OwnedValue;

// The order of the method elements matters: a method is called by its position within its
// interface, so divide, the second one, is index 1. A new method placed anywhere but last shifts
// the ones after it and breaks the constants in CalcMethod. The method unbound is here to be left
// without a callable.
const char kTypes[] = R"(<types>
  <interface name="ComponentTest.ICalc">
    <method name="add" returns="ZOA.Int32">
      <param name="a" type="ZOA.Int32"/>
      <param name="b" type="ZOA.Int32"/>
    </method>
    <method name="divide" returns="ZOA.Int32">
      <param name="a" type="ZOA.Int32"/>
      <param name="b" type="ZOA.Int32"/>
      <param name="remainder" type="ZOA.Int32" dir="out"/>
    </method>
    <method name="greet" returns="ZOA.ZOAString">
      <param name="name" type="ZOA.ZOAString"/>
      <param name="echo" type="ZOA.ZOAString" dir="out"/>
      <param name="count" type="ZOA.Int32" dir="inout"/>
    </method>
    <method name="getImplName" returns="ZOA.ZOAString"/>
    <method name="unbound"/>
  </interface>
  <interface name="ComponentTest.IEcho">
    <method name="echo" returns="ZOA.ZOAString">
      <param name="text" type="ZOA.ZOAString"/>
    </method>
  </interface>
  <exception name="ComponentTest.MathError" base="ZOA.ZOAException">
    <member name="operand" type="ZOA.Int32"/>
    <member name="detail" type="ZOA.ZOAString"/>
  </exception>
</types>)";

// These values mirror the method order of ComponentTest.ICalc in kTypes and have to change with
// it. kMethodCount is one past the last valid index, which makes it the smallest index that invoke
// and the builder must refuse.
enum CalcMethod { kAdd = 0, kDivide = 1, kGreet = 2, kGetImplName = 3, kUnbound = 4, kMethodCount = 5 };

// Finds a type code by name, loading kTypes first if no earlier call has done so. The caller gets
// a bare pointer and takes no reference of its own.
ZOA::ZOATypeCode_20_0* type(const std::string& name) {
  // The comma operator drops the result of the load and yields true, so the static's
  // initialisation performs the load once, even with several threads calling. If the load throws,
  // the static stays uninitialised and the next call tries again.
  static bool loaded = (ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(kTypes, true, nullptr), true);
  (void)loaded;
  ZOA::TypeCodeRef t = ZOA::getCachedTypeCode_20_0(name);
  // An unknown name ends the test with that name in the message rather than handing a null type
  // code to the builder.
  if (!t) throw std::runtime_error("test type missing: " + name);
  return t.get();  // the cache keeps every type code alive
}

ZOA::ZOATypeCode_20_0* int32Type() { return ZOA::getBuiltInTypeCode(ZOA::tk_int32); }
ZOA::ZOATypeCode_20_0* stringType() { return ZOA::getTC_ZOA_ZOAString_20_0(); }

// One call's values, owned by the test: arguments, return space and exception record.
struct Call {
  // values owns the storage and args holds the raw addresses passed to invoke. A test may push a
  // further null into args, which then has no entry in values: whatever the call stores there is
  // not freed by this struct.
  std::vector<OwnedValue> values;
  std::vector<void*> args;
  // Stays a default OwnedValue when the constructor gets no return type.
  OwnedValue ret;
  // Zero-initialised, so the record starts out without a raised exception and isRaised reports
  // what the call did.
  ZOAExceptionRecord exc{};

  // Makes one value per type and records its address at the same index, so arg(i) and args[i]
  // refer to the same argument.
  Call(std::initializer_list<ZOA::ZOATypeCode_20_0*> in, ZOA::ZOATypeCode_20_0* returnType) {
    for (ZOA::ZOATypeCode_20_0* t : in) {
      values.emplace_back(t);
      args.push_back(values.back().get());
    }
    if (returnType) ret = OwnedValue(returnType);
  }
  // A raised exception keeps text, class data and a counted type code in the record. Releasing
  // them here brings the block count back down before TearDown compares it.
  ~Call() { ZOA::Values::clearException(exc); }
  template <class T>
  T& arg(size_t i) {
    // The index is checked against values, not args: for an argument pushed only into args, at()
    // throws std::out_of_range.
    return values.at(i).as<T>();
  }
  // With no arguments, data() of the empty vector may or may not be null. The tests do this just
  // for getImplName, which has no parameters.
  void invoke(const LocalObjectRef& object, int32_t method) { object.invoke(method, args.data(), ret.get(), &exc); }
  int32_t code() const { return ZOA::Values::systemExceptionCode(exc); }
  std::string text() const { return ZOA::Values::getString(exc.text); }
};

// Adds a leak check around each test. The locals of a test body are destroyed before TearDown
// runs, so a LocalObjectRef, Call or string that is not released properly shows up as a difference
// in live host blocks.
class LocalObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    type("ComponentTest.ICalc");  // loads the document before the baseline is taken
    m_liveBlocks = ZOA::Memory::liveBlocks();
  }
  void TearDown() override { EXPECT_EQ(ZOA::Memory::liveBlocks(), m_liveBlocks) << "host blocks leaked"; }

  // Builds the object most tests share, with ICalc as its first interface and IEcho as its second.
  // Each on() follows the implement() of the interface that declares the method. getImplName and
  // unbound deliberately get no callable, because two tests depend on what happens then. The
  // callable for add keeps a copy of token, so a weak_ptr to it tells when the callables are
  // destroyed.
  static LocalObjectRef makeCalc(std::shared_ptr<int> token = nullptr) {
    return LocalObjectBuilder("Calc:1.0")
        .implement(type("ComponentTest.ICalc"))
        .on("add", [token](CallFrame& f) { f.ret<int32_t>() = f.in<int32_t>(0) + f.in<int32_t>(1); })
        .on("divide",
            [](CallFrame& f) {
              int32_t a = f.in<int32_t>(0);
              int32_t b = f.in<int32_t>(1);
              // A user exception is reported through the frame, not thrown. The callable therefore
              // has to return by itself, and does so before touching the remainder or the return
              // value.
              if (b == 0) {
                f.raise(type("ComponentTest.MathError"), "division by zero");
                // The members are written into the class data reached through the exception
                // record, so raise() has to come first: it sets the class that has an operand and
                // a detail.
                ZOA::Values::classMember<int32_t>(f.exception(), "operand") = a;
                ZOA::Values::setString(ZOA::Values::classMember<ZOAString>(f.exception(), "detail"), "b is 0");
                return;
              }
              // The divisors -1, 7 and 8 each choose one kind of C++ exception: a system exception
              // with its own code, a std::exception, and an int that is no exception class.
              // FailuresBecomeSystemExceptionsInTheRecord lists the same values, so change both
              // together.
              if (b < 0) ZOA::raiseSystemException(4711, "negative divisor");
              if (b == 7) throw std::runtime_error("seven is unlucky");
              if (b == 8) throw 8;
              // Parameter 2 is the out parameter. For 17 and 5 the remainder 2 goes there and the
              // quotient 3 into the return value.
              f.out<int32_t>(2) = a % b;
              f.ret<int32_t>() = a / b;
            })
        .on("greet",
            [](CallFrame& f) {
              std::string name = f.string(0);
              f.setString(1, name);
              // An inout parameter is read and written in place, so a caller's 41 becomes 42.
              f.inout<int32_t>(2) += 1;
              f.returnString("hello " + name);
            })
        .implement(type("ComponentTest.IEcho"))
        .on("echo", [](CallFrame& f) { f.returnString(f.string(0)); })
        .build();
  }

  // Live host blocks at the end of SetUp, the number TearDown expects to find again.
  int64_t m_liveBlocks = 0;
};

TEST_F(LocalObjectTest, RecordStartsWithTheFourOperationsAndLocalKind) {
  LocalObjectRef calc = makeCalc();
  ZOABinaryObject* record = calc.get();
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->addReference, nullptr);
  EXPECT_NE(record->releaseReference, nullptr);
  EXPECT_NE(record->getInterface, nullptr);
  EXPECT_NE(record->invoke, nullptr);
  EXPECT_EQ(record->bridgeKind, 0);
  LocalObject* object = LocalObject::fromObject(record);
  ASSERT_NE(object, nullptr);
  // build() hands over a single reference, the one calc holds.
  EXPECT_EQ(object->referenceCount(), 1);
  EXPECT_EQ(object->implementationName(), "Calc:1.0");
  EXPECT_EQ(object->faceCount(), 2u);

  // A record whose fields are all zero did not come from a LocalObject. fromObject has to
  // recognise this and answer null, as a plain cast would give a pointer to something that is not
  // there.
  ZOABinaryObject foreign{};
  EXPECT_EQ(LocalObject::fromObject(&foreign), nullptr);
}

TEST_F(LocalObjectTest, ReferencesOfAllFacesShareOneCountAndTheLastReleaseDestroys) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  LocalObjectRef calc = makeCalc(token);
  // From here on the copy inside the add callable is the only strong owner, so alive expires
  // exactly when that callable is destroyed.
  token.reset();
  // This pointer holds no reference. It may be used until echo.reset() below, which destroys the
  // object.
  LocalObject* object = LocalObject::fromObject(calc.get());

  // Starts at a value that is not success, so the check for 0 proves that getInterface wrote the
  // status.
  int32_t status = -1;
  LocalObjectRef echo = calc.getInterface("ComponentTest.IEcho", &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(echo);
  // Each interface has a record of its own, hence two addresses, yet both lead back to the same
  // LocalObject and its one count.
  EXPECT_NE(echo.get(), calc.get());
  EXPECT_EQ(LocalObject::fromObject(echo.get()), object);
  EXPECT_EQ(object->referenceCount(), 2);

  LocalObjectRef calcAgain = echo.getInterface("ComponentTest.ICalc", &status);
  ASSERT_EQ(status, 0);
  // Asking for the first interface through the second gives the original record again, not a new
  // one. The request still counts as a reference, which makes three.
  EXPECT_EQ(calcAgain.get(), calc.get());
  EXPECT_EQ(object->referenceCount(), 3);

  // Two of the three references go, including the one the object was created with. The remaining
  // one on the IEcho record must keep the whole object alive.
  calc.reset();
  calcAgain.reset();
  EXPECT_FALSE(alive.expired());
  EXPECT_EQ(object->referenceCount(), 1);
  echo.reset();  // the last reference, held on the second face
  EXPECT_TRUE(alive.expired()) << "the object (and its callables) must be gone";
}

TEST_F(LocalObjectTest, UnknownInterfaceAnswersNonZeroAndLeavesOutUntouched) {
  LocalObjectRef calc = makeCalc();
  // A bare ZOAString has no owner, so its text is freed by hand below. Otherwise TearDown would
  // count the block as leaked.
  ZOAString name{0, 0, nullptr};
  ZOA::Values::setString(name, "ComponentTest.INothing");
  // out begins with a recognisable address rather than null, so a refusal that writes anything to
  // it, even null, is noticed.
  ZOABinaryObject sentinel{};
  ZOABinaryObject* out = &sentinel;
  // Goes through the C-style function pointer instead of LocalObjectRef, to see the raw status and
  // the out pointer as a foreign caller would. The unknown, null and empty names all have to be
  // refused.
  EXPECT_NE(calc.get()->getInterface(calc.get(), &name, &out), 0);
  EXPECT_EQ(out, &sentinel);
  EXPECT_NE(calc.get()->getInterface(calc.get(), nullptr, &out), 0);
  EXPECT_EQ(out, &sentinel);
  ZOA::Values::setString(name, "");
  EXPECT_NE(calc.get()->getInterface(calc.get(), &name, &out), 0);
  ZOA_FreeMem_20_0(name.text, 0);
  // None of the three refusals may leave a reference behind, so calc's own is the only one.
  EXPECT_EQ(LocalObject::fromObject(calc.get())->referenceCount(), 1);
}

TEST_F(LocalObjectTest, InvokeWithInValuesFillsTheReturnSpace) {
  LocalObjectRef calc = makeCalc();
  Call call({int32Type(), int32Type()}, int32Type());
  call.arg<int32_t>(0) = 40;
  call.arg<int32_t>(1) = 2;
  call.invoke(calc, kAdd);
  EXPECT_FALSE(ZOA::Values::isRaised(call.exc));
  EXPECT_EQ(call.ret.as<int32_t>(), 42);
}

TEST_F(LocalObjectTest, NullOutArgumentGetsAZeroFilledHostBlockOwnedByTheCaller) {
  LocalObjectRef calc = makeCalc();
  Call call({int32Type(), int32Type()}, int32Type());
  call.arg<int32_t>(0) = 17;
  call.arg<int32_t>(1) = 5;
  call.args.push_back(nullptr);  // the out parameter
  // Taken after call has allocated its own values, so the difference of one is just the block made
  // for the missing out argument.
  int64_t before = ZOA::Memory::liveBlocks();
  call.invoke(calc, kDivide);
  ASSERT_FALSE(ZOA::Values::isRaised(call.exc)) << call.text();
  ASSERT_NE(call.args[2], nullptr);
  EXPECT_EQ(ZOA::Memory::liveBlocks(), before + 1);
  // adopt() takes over the block the call allocated. Without an owner it would remain live and
  // fail the check in TearDown. The value follows from 17 = 3 * 5 + 2.
  OwnedValue remainder = OwnedValue::adopt(int32Type(), call.args[2]);
  EXPECT_EQ(remainder.as<int32_t>(), 2);
  EXPECT_EQ(call.ret.as<int32_t>(), 3);
}

TEST_F(LocalObjectTest, OutInoutAndStringValues) {
  LocalObjectRef calc = makeCalc();
  Call call({stringType(), stringType(), int32Type()}, stringType());
  ZOA::Values::setString(call.arg<ZOAString>(0), "Ada");
  ZOA::Values::setString(call.arg<ZOAString>(1), "overwritten");  // a given out value is replaced
  call.arg<int32_t>(2) = 41;
  call.invoke(calc, kGreet);
  ASSERT_FALSE(ZOA::Values::isRaised(call.exc)) << call.text();
  EXPECT_EQ(ZOA::Values::getString(call.arg<ZOAString>(1)), "Ada");
  EXPECT_EQ(call.arg<int32_t>(2), 42);
  ZOAString& ret = call.ret.as<ZOAString>();
  // The length counts the nine characters without the terminating zero, although the text is
  // zero-terminated, which the EXPECT_STREQ below needs.
  EXPECT_EQ(ret.length, 9);
  ASSERT_NE(ret.text, nullptr);
  EXPECT_STREQ(ret.text, "hello Ada");
}

// getImplName is a special case among unbound methods: it returns the name given to the builder,
// where other unbound methods raise kComponentMethodNotBound. A callable bound to it takes
// precedence, as the second object shows.
TEST_F(LocalObjectTest, UnboundGetImplNameIsAnsweredWithTheImplementationName) {
  LocalObjectRef calc = makeCalc();
  Call call({}, stringType());
  call.invoke(calc, kGetImplName);
  ASSERT_FALSE(ZOA::Values::isRaised(call.exc)) << call.text();
  EXPECT_EQ(ZOA::Values::getString(call.ret.as<ZOAString>()), "Calc:1.0");

  LocalObjectRef custom = LocalObjectBuilder("Calc:1.0")
                              .implement(type("ComponentTest.ICalc"))
                              .on("getImplName", [](CallFrame& f) { f.returnString("Custom:2.0"); })
                              .build();
  Call call2({}, stringType());
  call2.invoke(custom, kGetImplName);
  EXPECT_EQ(ZOA::Values::getString(call2.ret.as<ZOAString>()), "Custom:2.0");
}

TEST_F(LocalObjectTest, UserExceptionIsRaisedWithClassTextAndFilledClassData) {
  LocalObjectRef calc = makeCalc();
  Call call({int32Type(), int32Type(), int32Type()}, int32Type());
  call.arg<int32_t>(0) = 9;
  call.arg<int32_t>(1) = 0;
  ZOA::ZOATypeCode_20_0* mathError = type("ComponentTest.MathError");
  // Read after type() and before the call, so the difference of one is the reference the exception
  // record takes. Call's destructor gives it up again.
  int32_t refsBefore = mathError->referenceCount();
  call.invoke(calc, kDivide);
  ASSERT_TRUE(ZOA::Values::isRaised(call.exc));
  EXPECT_EQ(call.exc.typeCode, mathError);
  EXPECT_EQ(mathError->referenceCount(), refsBefore + 1) << "the record holds a counted reference";
  EXPECT_EQ(call.text(), "division by zero");
  EXPECT_EQ(call.exc.text.length, 16);
  EXPECT_EQ(ZOA::Values::classMember<int32_t>(call.exc, "operand"), 9);
  EXPECT_EQ(ZOA::Values::getString(ZOA::Values::classMember<ZOAString>(call.exc, "detail")), "b is 0");
  EXPECT_EQ(call.exc.nested, nullptr);
  // The callable returned before writing a result, so the zero the value was created with is still
  // there.
  EXPECT_EQ(call.ret.as<int32_t>(), 0) << "the return space is untouched";
}

// One failing call and what the record must hold afterwards. divisor matters to the kDivide rows
// alone; the other rows never reach code that reads it.
struct FailureCase {
  const char* label;
  int32_t method;
  int32_t divisor;
  int32_t code;
  const char* text;
};

TEST_F(LocalObjectTest, FailuresBecomeSystemExceptionsInTheRecord) {
  // The first three rows fail inside the callable, the others before any callable runs. Index -1
  // and index 5 lie just outside the valid range 0 to 4 on either side.
  const FailureCase cases[] = {
      {"thrown ZOASystemException", kDivide, -1, 4711, "negative divisor"},
      {"thrown std::exception", kDivide, 7, ZOA::HostCodes::kComponentUnexpectedException, "seven is unlucky"},
      {"thrown non-exception", kDivide, 8, ZOA::HostCodes::kComponentUnexpectedException,
       "unknown C++ exception in a component method"},
      {"unbound method", kUnbound, 1, ZOA::HostCodes::kComponentMethodNotBound,
       "Calc:1.0: no code for ComponentTest.ICalc.unbound"},
      {"index -1", -1, 1, ZOA::HostCodes::kComponentBadMethodIndex,
       "Calc:1.0: method index -1 is outside interface ComponentTest.ICalc (5 methods)"},
      {"index = method count", kMethodCount, 1, ZOA::HostCodes::kComponentBadMethodIndex,
       "Calc:1.0: method index 5 is outside interface ComponentTest.ICalc (5 methods)"},
  };
  LocalObjectRef calc = makeCalc();
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh Call for each case gives it an empty exception record, so a failure left from the
    // previous case cannot satisfy the checks.
    Call call({int32Type(), int32Type(), int32Type()}, int32Type());
    call.arg<int32_t>(0) = 10;
    call.arg<int32_t>(1) = c.divisor;
    call.invoke(calc, c.method);
    ASSERT_TRUE(ZOA::Values::isRaised(call.exc));
    ASSERT_NE(call.exc.typeCode, nullptr);
    EXPECT_EQ(call.exc.typeCode->getName(), "ZOA.ZOASystemException");
    EXPECT_EQ(call.code(), c.code);
    EXPECT_EQ(call.text(), c.text);
  }
}

TEST_F(LocalObjectTest, MisusedAccessorsAndMissingArgumentsRaiseInsteadOfCorrupting) {
  // Each callable breaks one accessor rule: add returns 8 bytes where the interface declares 4,
  // divide writes to an in parameter, and greet stores a string in an Int32.
  LocalObjectRef misuse = LocalObjectBuilder("Misuse:1")
                              .implement(type("ComponentTest.ICalc"))
                              .on("add", [](CallFrame& f) { f.ret<int64_t>() = f.in<int32_t>(0); })
                              .on("divide", [](CallFrame& f) { f.out<int32_t>(0) = 1; })
                              .on("greet", [](CallFrame& f) { f.setString(2, "x"); })
                              .build();
  struct Case {
    int32_t method;
    const char* text;
  } cases[] = {
      {kAdd, "add: return value: a value of ZOA.Int32 has 4 bytes, the C++ type 8"},
      {kDivide, "divide: parameter 0 is in, it cannot be written"},
      {kGreet, "greet: parameter 2 is of type ZOA.Int32, not a String"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The frame receives nothing but untyped addresses, so its checks rest on the types declared
    // in the interface, not on what these values hold. One argument list can therefore serve the
    // three methods.
    Call call({stringType(), stringType(), int32Type()}, int32Type());
    call.invoke(misuse, c.method);
    EXPECT_EQ(call.code(), ZOA::HostCodes::kInvalidArgument);
    EXPECT_EQ(call.text(), c.text);
  }

  Call missing({int32Type()}, int32Type());
  missing.args.push_back(nullptr);  // an in parameter without a value
  // The bound add never reads argument 1, so this refusal comes from the object's own check of its
  // arguments. A null is an error for an in parameter, while a null for an out parameter gets a
  // new block.
  missing.invoke(misuse, kAdd);
  EXPECT_EQ(missing.code(), ZOA::HostCodes::kComponentBadArguments);
  EXPECT_EQ(missing.text(), "Misuse:1: add called without argument 1");

  ZOAExceptionRecord exc{};
  // Here the whole argument array is missing, not just one entry. The record does not belong to a
  // Call, so it is cleared by hand to keep the block count even.
  misuse.invoke(kAdd, nullptr, nullptr, &exc);
  EXPECT_EQ(ZOA::Values::systemExceptionCode(exc), ZOA::HostCodes::kComponentBadArguments);
  ZOA::Values::clearException(exc);
}

TEST_F(LocalObjectTest, BuilderRejectsBrokenDefinitions) {
  auto noop = [](CallFrame&) {};
  // An object needs at least one interface. This is the only chain here that calls build(); in the
  // others implement() or on() itself has to throw.
  EXPECT_THROW(LocalObjectBuilder("X").build(), std::invalid_argument);
  EXPECT_THROW(LocalObjectBuilder("X").on("add", noop), std::invalid_argument);
  EXPECT_THROW(LocalObjectBuilder("X").implement(int32Type()), std::invalid_argument);
  EXPECT_THROW(LocalObjectBuilder("X").implement(nullptr), std::invalid_argument);
  EXPECT_THROW(LocalObjectBuilder("X").implement(type("ComponentTest.ICalc")).implement(type("ComponentTest.ICalc")),
               std::invalid_argument);
  EXPECT_THROW(LocalObjectBuilder("X").implement(type("ComponentTest.ICalc")).on("nothing", noop),
               std::invalid_argument);
  EXPECT_THROW(LocalObjectBuilder("X").implement(type("ComponentTest.ICalc")).on(kMethodCount, noop),
               std::invalid_argument);
  // Binding a method a second time is an error and does not replace the first callable.
  EXPECT_THROW(LocalObjectBuilder("X").implement(type("ComponentTest.ICalc")).on("add", noop).on("add", noop),
               std::invalid_argument);
  // A default-constructed Method has nothing to call, so it is refused while building rather than
  // when the method is invoked.
  EXPECT_THROW(LocalObjectBuilder("X").implement(type("ComponentTest.ICalc")).on("add", LocalObject::Method()),
               std::invalid_argument);
}

TEST_F(LocalObjectTest, ManyThreadsInvokeAndCountAtOnce) {
  LocalObjectRef calc = makeCalc();
  LocalObject* object = LocalObject::fromObject(calc.get());
  constexpr int kThreads = 8;
  constexpr int kCalls = 500;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. The other locals are
    // captured by reference, which is sound because the threads are joined before those go out of
    // scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Each round takes two references and drops both at its end, in eight threads at once. An
        // update lost in the shared count would leave it at something other than 1 after the
        // joins, or destroy the object too early.
        LocalObjectRef echo = calc.getInterface("ComponentTest.IEcho");
        LocalObjectRef copy = echo;
        Call call({int32Type(), int32Type()}, int32Type());
        call.arg<int32_t>(0) = t;
        call.arg<int32_t>(1) = i;
        call.invoke(calc, kAdd);
        if (call.ret.as<int32_t>() != t + i || ZOA::Values::isRaised(call.exc)) ++wrong;
        Call text({stringType()}, stringType());
        ZOA::Values::setString(text.arg<ZOAString>(0), "t" + std::to_string(t));
        text.invoke(echo, 0);
        if (ZOA::Values::getString(text.ret.as<ZOAString>()) != "t" + std::to_string(t)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // Read after the joins, when calc is the sole holder left.
  EXPECT_EQ(object->referenceCount(), 1);
}

}  // namespace
