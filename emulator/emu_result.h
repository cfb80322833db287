// Outcome codes of the emulated service and the small records its store
// hands to the API layer. Every failure is sent as status 200 with a JSON
// body {"code":<one of these>,"msg":<text>}.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace vrixemu::detail {

enum ServiceCode : int {
  kOk = 0,
  // Request checks.
  kMissingField = 10001,
  kUnknownAccessId = 10002,
  kSecretIdMismatch = 10003,
  kSignMissing = 10004,
  kSignNotLast = 10005,
  kSignatureMismatch = 10006,
  kDuplicateField = 10007,
  kUnknownApi = 10008,
  kWrongMethod = 10009,
  kBadValue = 10010,
  // Buckets.
  kNoSuchBucket = 20001,
  kBucketExists = 20002,
  kBucketNotEmpty = 20003,
  kBucketReadOnly = 20004,
  // Objects.
  kNotFound = 30001,
  kNotDirectory = 30002,
  kIsDirectory = 30003,
  kAlreadyExists = 30004,
  kDirectoryNotEmpty = 30005,
  kBadPath = 30006,
  // Uploads in parts.
  kNoParts = 40001,
  kPartsGap = 40002,
  kPartsOverlap = 40003,
  kPartsSize = 40004,
};

struct Result {
  int code = kOk;
  std::string msg = "ok";
  bool ok() const { return code == kOk; }
};

inline Result Fail(int code, std::string msg) { return Result{code, std::move(msg)}; }

struct ListEntry {
  std::string name;
  bool is_dir = false;
  std::uint64_t size = 0;
};

// What an object is, as the attribute query reports it.
struct ObjectInfo {
  bool is_dir = false;
  std::uint64_t size = 0;
};

}  // namespace vrixemu::detail
