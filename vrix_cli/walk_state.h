// What a resumable walk saves: the command that walks, the totals its
// visitor holds, the directories given up on, and the engine's frontier.
// Stored as the opaque payload of a checkpoint file; every string is
// length-prefixed, so any bytes a name holds survive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vrixsdk/walk_engine.h"

namespace vrixcli {

// The walk engine lives in the SDK.
using vrixsdk::FailedTry;
using vrixsdk::ListingEntry;
using vrixsdk::ListingPage;
using vrixsdk::PageFeed;
using vrixsdk::PathJoin;
using vrixsdk::Refusal;
using vrixsdk::Walk;
using vrixsdk::WalkCheckpoint;
using vrixsdk::WalkFrontier;
using vrixsdk::WalkResult;
using vrixsdk::WalkSettings;
using vrixsdk::WalkVisitor;

struct WalkTotals {
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  std::uint64_t bytes = 0;
  std::uint64_t files_without_size = 0;
};

struct WalkState {
  std::string command;  // "du", "count", "urls": a file of another command is refused
  WalkTotals totals;
  std::vector<std::string> failed_dirs;
  WalkFrontier frontier;
};

std::string SerializeWalkState(const WalkState& state);
// False for a payload that is cut short or not one of ours.
bool ParseWalkState(const std::string& payload, WalkState* out);

}  // namespace vrixcli
