// What a resumable walk saves: the command that walks, the totals its
// visitor holds, the directories given up on, and the engine's frontier.
// Stored as the opaque payload of a checkpoint file; every string is
// length-prefixed, so any bytes a name holds survive.
//
// A checkpoint is a file anyone may have edited or damaged, so what it
// says is checked whole before a walk goes on from it: ParseWalkState
// checks the form, WalkStateProblem what the values mean for the walk that
// would use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format.h"
#include "vrixsdk/walk.h"

namespace vrixcli {

// The walk's types live in the SDK.
using vrixsdk::DirFilter;
using vrixsdk::FailedTry;
using vrixsdk::Entry;
using vrixsdk::ListingPage;
using vrixsdk::PathJoin;
using vrixsdk::Refusal;
using vrixsdk::WalkCheckpoint;
using vrixsdk::WalkFrontier;
using vrixsdk::WalkResult;
using vrixsdk::WalkVisitor;

struct WalkTotals {
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  ByteCount bytes = 0;  // exact: never wraps
  std::uint64_t files_without_size = 0;
};

struct WalkState {
  std::string command;  // "du", "count", "urls": a file of another command is refused
  WalkTotals totals;
  std::vector<std::string> failed_dirs;
  WalkFrontier frontier;
  // What the command's visitor keeps beyond the totals (du's pictures);
  // saved only when not empty.
  std::string extra;
};

std::string SerializeWalkState(const WalkState& state);
// False for a payload that is cut short or not one of ours, with *why
// (when given) saying what is wrong. Numbers are whole and in their type's
// range, and no count promises more items than the payload can hold, so a
// damaged payload costs no more memory than its own size.
bool ParseWalkState(const std::string& payload, WalkState* out, std::string* why = nullptr);

// Why a parsed state cannot be used to go on with a walk of `start` (a
// directory path ending in "/"); empty when it can. It must describe a walk
// vrix could have saved: the totals agree with each other (no more files
// without a size than files, no more bytes than the sized files can hold,
// no more failed directories than directories), every failed directory
// lies below `start` and is named once, the frontier starts at `start` and
// each further frame is a directory named on the frame above (so no frame
// repeats), markers are named once and "" only for a first page, and no
// entry index lies beyond the largest page a listing reply of
// `max_reply_bytes` can hold.
std::string WalkStateProblem(const WalkState& state, const std::string& start,
                             std::size_t max_reply_bytes);

}  // namespace vrixcli
