/*
 * Checks what becomes of acquired resources and of chained query steps when work ends in a result,
 * a failure value or an exception. runScoped hands the work a ResourceScope, and the tests read a
 * log or counter, filled by the registered releases, once it has ended. SqlM steps take the scope
 * as an argument and SqlIO steps take none: scoped turns the first kind into the second, and
 * liftPlain goes the other way. Combining steps only builds a new step, so the trailing call in
 * scoped(step)() is what runs it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sql/Core/QueryContext.hpp"

namespace lumra::sql {
namespace {

// Registers A, B and C in scope, recording each release in log.
void allocateThree(ResourceScope& scope, std::vector<std::string>& log) {
  // Each literal becomes a std::string that the acquire lambda copies, so it does not depend on
  // the loop variable. The log is captured by reference and must outlive the scope.
  for (std::string name : {"A", "B", "C"}) {
    scope.allocate([name] { return name; }, [&log](const std::string& n) { log.push_back(n); });
  }
}

TEST(ResourceScopeTest, ReleasesLatestFirstWhateverEndsTheWork) {
  const std::vector<std::string> expected{"C", "B", "A"};
  {
    // Declared outside the work, because the releases write to it after the lambda has returned.
    std::vector<std::string> log;
    Outcome<int> outcome = runScoped([&](ResourceScope& scope) -> Outcome<int> {
      allocateThree(scope, log);
      // Nothing is released when allocate returns; releases wait for the end of the work.
      EXPECT_TRUE(log.empty());
      return 7;
    });
    EXPECT_EQ(outcome, Outcome<int>(7));
    EXPECT_EQ(log, expected) << "result";
  }
  {
    std::vector<std::string> log;
    Outcome<int> outcome = runScoped([&](ResourceScope& scope) -> Outcome<int> {
      allocateThree(scope, log);
      return Failure{"relation does not exist"};
    });
    EXPECT_EQ(outcome, Outcome<int>(Failure{"relation does not exist"}));
    EXPECT_EQ(log, expected) << "failure value";
  }
  {
    std::vector<std::string> log;
    // The exception must reach the caller with its type unchanged, and the log must already be
    // complete by the time it is caught.
    EXPECT_THROW(runScoped([&](ResourceScope& scope) -> Outcome<int> {
                   allocateThree(scope, log);
                   throw std::logic_error("boom");
                 }),
                 std::logic_error);
    EXPECT_EQ(log, expected) << "exception";
  }
}

TEST(ResourceScopeTest, ThrowingReleaseDoesNotStopTheOthers) {
  std::vector<std::string> log;
  Outcome<int> outcome = runScoped([&](ResourceScope& scope) -> Outcome<int> {
    scope.allocate([] { return 'A'; }, [&](char) { log.push_back("A"); });
    // Releases run C, B, A, so this one throws between the other two. A must still be released,
    // and the error is not reported: the outcome stays the 1 that the work returned.
    scope.allocate([] { return 'B'; }, [&](char) -> void { throw std::runtime_error("B"); });
    scope.allocate([] { return 'C'; }, [&](char) { log.push_back("C"); });
    return 1;
  });
  EXPECT_EQ(outcome, Outcome<int>(1));
  EXPECT_EQ(log, (std::vector<std::string>{"C", "A"}));
}

TEST(ResourceScopeTest, ReleaseEarlyRunsOnceAndIsNotRepeated) {
  std::vector<std::string> log;
  runScoped([&](ResourceScope& scope) -> Outcome<int> {
    scope.allocate([] { return 'A'; }, [&](char) { log.push_back("A"); });
    // allocate gives back the handle first and the acquired value second. Only the handle is
    // needed here, but a structured binding has to name both.
    auto [b, resource] = scope.allocate([] { return 'B'; }, [&](char) { log.push_back("B"); });
    scope.allocate([] { return 'C'; }, [&](char) { log.push_back("C"); });
    // The first call logs B at once and drops its registration. The second finds nothing left to
    // release and does nothing.
    scope.releaseEarly(b);
    scope.releaseEarly(b);
    // A handle that was never returned by this scope carries the first registration's number.
    scope.releaseEarly(ReleaseHandle{});
    ResourceScope other;
    // B was registered right after A, so b.number - 1 is A's number, and A is still waiting in
    // scope. Only the owner pointer differs; matching on the number alone would release A here and
    // log it too early.
    scope.releaseEarly(ReleaseHandle{&other, b.number - 1});
    EXPECT_EQ(log, std::vector<std::string>{"B"});
    return 0;
  });
  EXPECT_EQ(log, (std::vector<std::string>{"B", "C", "A"}));
}

TEST(ResourceScopeTest, FailedAcquireRegistersNothing) {
  std::vector<std::string> log;
  EXPECT_THROW(runScoped([&](ResourceScope& scope) -> Outcome<int> {
                 scope.allocate([] { return 'A'; }, [&](char) { log.push_back("A"); });
                 // An acquire that throws yields no value, so its release must not run. A was
                 // registered before it and is still released while the exception passes through.
                 // The explicit char return type is needed because the body returns nothing to
                 // deduce it from.
                 scope.allocate([]() -> char { throw std::runtime_error("connect"); },
                                [&](char) { log.push_back("B"); });
                 return 0;
               }),
               std::runtime_error);
  EXPECT_EQ(log, std::vector<std::string>{"A"});
}

TEST(ResourceScopeTest, AcquiringIntoAClosedScopeReleasesAtOnce) {
  ResourceScope scope;
  // Without runScoped the cleanup is called by hand. The scope has a single user, so one call
  // closes it.
  scope.cleanup();
  bool released = false;
  // The acquire still runs, and its value would leak if allocate merely threw. The release
  // therefore gets the value first, and only then is ScopeClosedError raised.
  EXPECT_THROW(scope.allocate([] { return 1; }, [&](int) { released = true; }), ScopeClosedError);
  EXPECT_TRUE(released);
  EXPECT_THROW(scope.cleanup(), ScopeClosedError);
}

TEST(ResourceScopeTest, LastUserCleansUp) {
  ResourceScope scope;
  // A new scope counts one user and this makes two. The first cleanup lowers the count from 2 to 1
  // and releases nothing; the second brings it to 0, which releases and closes.
  scope.addUser();
  int released = 0;
  scope.registerRelease([&] { ++released; });
  scope.cleanup();
  EXPECT_EQ(released, 0);
  EXPECT_FALSE(scope.closed());
  scope.cleanup();
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(scope.closed());
}

TEST(QueryContextTest, SequencingStopsAtTheFirstFailure) {
  bool ran = false;
  SqlM<int> fails = [](ResourceScope&) -> Outcome<int> { return Failure{"m"}; };
  SqlM<int> marks = [&](ResourceScope&) -> Outcome<int> {
    ran = true;
    return 2;
  };
  EXPECT_EQ(scoped(then(fails, marks))(), Outcome<int>(Failure{"m"}));
  EXPECT_FALSE(ran);

  SqlM<int> failsSecond = [](ResourceScope&) -> Outcome<int> { return Failure{"n"}; };
  // before keeps the first step's result but still needs the second to succeed: 1 followed by a
  // failure gives the failure, and 1 followed by 2 gives 1.
  EXPECT_EQ(scoped(before(pure(1), failsSecond))(), Outcome<int>(Failure{"n"}));
  EXPECT_EQ(scoped(before(pure(1), pure(2)))(), Outcome<int>(1));

  SqlM<int> doubled = map([](int x) { return 2 * x; }, pure(21));
  EXPECT_EQ(scoped(doubled)(), Outcome<int>(42));
  // failWith raises SqlError as an exception, unlike a returned Failure, which travels as a value.
  // Hence a throw is expected here instead of an outcome.
  EXPECT_THROW(scoped(then(pure(1), failWith<int>("lost")))(), SqlError);
}

TEST(QueryContextTest, PlainStepsSequenceWithoutAScope) {
  std::vector<std::string> ran;
  // Builds a step that logs its name when run and then yields the name's length or the given
  // failure. The length shows whose result came through: 2 can only be from "mm", 1 from "n". Name
  // and failure are copied because the step outlives this call.
  auto step = [&](std::string name, std::optional<std::string> failure) {
    return SqlIO<int>([&ran, name, failure]() -> Outcome<int> {
      ran.push_back(name);
      if (failure) return Failure{*failure};
      return static_cast<int>(name.size());
    });
  };
  EXPECT_EQ(then(step("m", "lost"), step("n", std::nullopt))(), Outcome<int>(Failure{"lost"}));
  EXPECT_EQ(ran, std::vector<std::string>{"m"});
  ran.clear();
  EXPECT_EQ(before(step("m", std::nullopt), step("n", "late"))(), Outcome<int>(Failure{"late"}));
  EXPECT_EQ(before(step("mm", std::nullopt), step("n", std::nullopt))(), Outcome<int>(2));
  // Covers both calls of before, as the log was cleared only ahead of them. The late failure of
  // "n" does not undo the run of "m".
  EXPECT_EQ(ran, (std::vector<std::string>{"m", "n", "mm", "n"}));

  std::function<SqlIO<int>(int)> doubled = [](int x) { return restore(Outcome<int>(2 * x)); };
  // "abc" yields 3, which bind passes to the function that makes the next step, giving 6.
  EXPECT_EQ(bind(step("abc", std::nullopt), doubled)(), Outcome<int>(6));
  EXPECT_EQ(map([](int x) { return x + 1; }, step("ab", std::nullopt))(), Outcome<int>(3));
  EXPECT_EQ(replace(std::string("done"), step("x", std::nullopt))(),
            Outcome<std::string>(std::string("done")));
  using IntFn = std::function<int(int)>;
  SqlIO<IntFn> negate = restore(Outcome<IntFn>(IntFn([](int x) { return -x; })));
  EXPECT_EQ(apply(negate, step("abcd", std::nullopt))(), Outcome<int>(-4));
  EXPECT_EQ(apply(negate, step("x", "bad row"))(), Outcome<int>(Failure{"bad row"}));
}

TEST(QueryContextTest, LiftedStepsRegisterNothingAndExceptionsSkipTheRest) {
  bool later = false;
  SqlIO<int> plain = [] { return Outcome<int>(5); };
  SqlM<int> marks = [&](ResourceScope&) -> Outcome<int> {
    later = true;
    return 0;
  };
  std::vector<std::string> log;
  EXPECT_EQ(runScoped([&](ResourceScope& scope) -> Outcome<int> {
              Outcome<int> lifted = liftPlain(plain)(scope);
              // Running a lifted step must leave the scope open for the steps that follow it.
              EXPECT_FALSE(scope.closed());
              return lifted;
            }),
            Outcome<int>(5));
  SqlM<int> throws = liftAction([]() -> int { throw std::runtime_error("socket closed"); });
  EXPECT_THROW(runScoped([&](ResourceScope& scope) -> Outcome<int> {
                 scope.registerRelease([&] { log.push_back("released"); });
                 // The throw leaves then as an exception and is not turned into a Failure. It
                 // skips marks, while the release registered just before still runs.
                 return then(throws, marks)(scope);
               }),
               std::runtime_error);
  EXPECT_FALSE(later);
  EXPECT_EQ(log, std::vector<std::string>{"released"});
}

TEST(QueryContextTest, ApplyRunsTheFunctionOnlyAfterBothResults) {
  using IntFn = std::function<int(int)>;
  // Naming IntFn makes the step hold a std::function instead of the lambda's own closure type.
  SqlM<IntFn> addOne = pure<IntFn>([](int x) { return x + 1; });
  EXPECT_EQ(scoped(apply(addOne, pure(41)))(), Outcome<int>(42));

  bool ran = false;
  SqlM<IntFn> failsFirst = [](ResourceScope&) -> Outcome<IntFn> { return Failure{"f"}; };
  SqlM<int> marks = [&](ResourceScope&) -> Outcome<int> {
    ran = true;
    return 1;
  };
  // The function step goes first, so its failure is the outcome and the argument step does not
  // run.
  EXPECT_EQ(scoped(apply(failsFirst, marks))(), Outcome<int>(Failure{"f"}));
  EXPECT_FALSE(ran);

  SqlM<int> failsSecond = [](ResourceScope&) -> Outcome<int> { return Failure{"x"}; };
  EXPECT_EQ(scoped(apply(addOne, failsSecond))(), Outcome<int>(Failure{"x"}));
}

TEST(QueryContextTest, RestoreHandsBackTheOutcomeARunnerProduced) {
  SqlIO<int> failing =
      scoped(SqlM<int>([](ResourceScope&) -> Outcome<int> { return Failure{"inner"}; }));
  // The runner lets a plain callback run the computation; restore makes its outcome the result.
  SqlIO<Outcome<int>> captured = withRunner([&](auto run) { return run(failing); });
  // There are two layers here. The outer outcome says whether the capture worked, and the inner
  // one is what the computation produced, so a failure sits inside a successful result until
  // restore makes it the step's own outcome.
  Outcome<Outcome<int>> outer = captured();
  ASSERT_TRUE(outer.isResult());
  EXPECT_EQ(restore(outer.result())(), Outcome<int>(Failure{"inner"}));
  EXPECT_EQ(restore(Outcome<int>(7))(), Outcome<int>(7));
}

}  // namespace
}  // namespace lumra::sql
