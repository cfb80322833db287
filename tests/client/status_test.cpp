// StatusOr: value() of a failure throws the failure (or, in a program built
// without exceptions, aborts with it printed); a value is handed out as is.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "process.h"
#include "vrixsdk/status.h"

namespace {

using vrixsdk::BadStatusOrAccess;
using vrixsdk::Status;
using vrixsdk::StatusOr;

TEST(StatusOrValue, OfAFailureThrowsTheFailureThroughEveryOverload) {
  const Status failure = Status::Service(30001, "not found");
  StatusOr<std::string> result(failure);
  struct Row {
    const char* name;
    void (*call)(StatusOr<std::string>&);
  };
  const Row rows[] = {
      {"lvalue", [](StatusOr<std::string>& r) { (void)r.value(); }},
      {"const", [](StatusOr<std::string>& r) {
         (void)static_cast<const StatusOr<std::string>&>(r).value();
       }},
      {"rvalue", [](StatusOr<std::string>& r) { (void)std::move(r).value(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      row.call(result);
      ADD_FAILURE() << "value() of a failure returned";
    } catch (const BadStatusOrAccess& e) {
      EXPECT_EQ(e.status().service_code(), 30001);
      EXPECT_EQ(e.status().message(), "not found");
      EXPECT_NE(std::string(e.what()).find(failure.ToString()), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(result.ok());
}

TEST(StatusOrValue, OfASuccessIsTheValueAndMovesOut) {
  StatusOr<std::unique_ptr<int>> result(std::make_unique<int>(7));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result.value(), 7);
  EXPECT_EQ(**result, 7);
  std::unique_ptr<int> taken = std::move(result).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
}

// The probe is built with -fno-exceptions: value() of a failure there must
// end the program with the status on standard error, never read an empty
// optional.
TEST(StatusOrValue, WithoutExceptionsAbortsWithTheStatusPrinted) {
  vrixtest::ProcessResult r = vrixtest::RunProcess({STATUS_NOEXCEPT_PROBE});
  EXPECT_EQ(r.signal, SIGABRT) << "exit " << r.exit_status << " out: " << r.out;
  EXPECT_NE(r.err.find("StatusOr::value() of a failure: service code 30001: not found"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");  // nothing after value() ran
}

}  // namespace
