// The emulator shared by the tests of one binary, and running the built
// vrix program against it.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "emulator.h"
#include "emulator_account.h"
#include "process.h"
#include "temp_dir.h"

namespace clitest {

constexpr char kAccessId[] = "10001";
constexpr char kSecretKey[] = "cli-test-secret-key";
constexpr char kSecretId[] = "AKIDclitest";
constexpr int kPageSize = 3;

vrixemu::Emulator& Emu();

// An INI file with the account above and `bucket`, mode 0600.
std::string WriteConfig(const vrixtest::TempDir& dir, const std::string& bucket);

// Runs vrix with `args` against the shared emulator (hosts through the
// environment).
vrixtest::ProcessResult Vrix(const std::vector<std::string>& args,
                             vrixtest::ProcessOptions options = vrixtest::ProcessOptions());

// Runs vrix with standard error on a pseudo-terminal and standard output
// on a pipe, or with `output_too` on the same terminal; `err` collects what
// the terminal showed.
vrixtest::ProcessResult VrixOnTerminal(const std::vector<std::string>& args,
                                       bool output_too = false);

// vrix's command line and environment against the shared emulator, made
// before a fork so the child only has to call Exec.
class VrixCommand {
 public:
  explicit VrixCommand(const std::vector<std::string>& args);
  [[noreturn]] void Exec();

 private:
  std::vector<std::string> env_strings_, argv_strings_;
  std::vector<char*> argv_, envp_;
};

// Starts vrix against the shared emulator without waiting for it; its
// standard output goes to `out_file` (thrown away when empty), its standard
// error is thrown away. The caller waits for the child.
pid_t SpawnVrix(const std::vector<std::string>& args, const std::string& out_file = "");

using vrixtest::QueryFields;

// Requests to `api` seen since the last ClearLog, with their verdicts.
std::vector<vrixemu::RecordedRequest> RequestsTo(const std::string& api);

// A test with a bucket of its own on the shared emulator, named after the
// test, and a configuration file naming it.
class CliBucketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bucket_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Emu().AddBucket(bucket_);
    conf_ = WriteConfig(dir_, bucket_);
  }
  // vrix with the configuration file, then `options`, then `args`.
  vrixtest::ProcessResult RunVrix(std::vector<std::string> options,
                                  const std::vector<std::string>& args) {
    options.insert(options.begin(), {"--config", conf_});
    options.insert(options.end(), args.begin(), args.end());
    return Vrix(options);
  }

  vrixtest::TempDir dir_;
  std::string bucket_;
  std::string conf_;
};

}  // namespace clitest
