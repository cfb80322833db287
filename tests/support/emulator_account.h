// What the end-to-end test binaries share about their emulator: one account,
// the tools' configuration file naming it, and reading recorded requests.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "emulator.h"

namespace vrixtest {

struct TestAccount {
  const char* access_id;
  const char* secret_key;
  const char* secret_id;
};

// An emulator holding `account`, listing pages of `page_size` entries,
// started on a free loopback port.
std::unique_ptr<vrixemu::Emulator> StartEmulatorFor(const TestAccount& account, int page_size);

// The configuration file of the tools and of vrix, naming `account` and
// `bucket`.
std::string ConfigText(const TestAccount& account, const std::string& bucket);

// The fields of a request target's query, decoded.
std::map<std::string, std::string> QueryFields(const std::string& target);

}  // namespace vrixtest
