// Scripted and random faults. A request is matched against the scripted
// faults in the order they were added; the first pending match is used and
// its count goes down by one. Without a scripted match a random fault may be
// drawn. Also converts faults to and from the JSON of the control endpoint.
#pragma once

#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <json/value.h>

#include "emulator.h"

namespace vrixemu::detail {

// What a request is matched on. Null pointers mean the request has no such
// field (a fault asking for one then does not match).
struct FaultTarget {
  const std::string* api = nullptr;     // the API path, or "download"
  const std::string* bucket = nullptr;  // "bucketId"
  const std::string* path = nullptr;    // normalised "path"
  const std::string* marker = nullptr;  // "marker", null when absent
};

class FaultBook {
 public:
  explicit FaultBook(const RandomFaults& random);

  void Add(const Fault& fault);
  std::vector<Fault> Pending() const;
  void Clear();
  // The fault this request meets, if any; scripted faults are used up.
  std::optional<Fault> Take(const FaultTarget& target);

 private:
  mutable std::mutex mu_;
  std::vector<Fault> scripted_;
  RandomFaults random_;
  std::mt19937_64 rng_;
};

const char* FaultKindName(FaultKind kind);
std::optional<FaultKind> ParseFaultKind(const std::string& name);

Json::Value FaultToJson(const Fault& fault);
// Reads one fault object; members left out keep their defaults. On a bad
// member returns nullopt and says why in *error.
std::optional<Fault> FaultFromJson(const Json::Value& json, std::string* error);

// The default body of a kNonJson fault.
extern const char kNonJsonBody[];

}  // namespace vrixemu::detail
