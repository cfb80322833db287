// The tools' settings from the environment, read once at the start of a
// program into the walk's settings value.
#pragma once

#include <string>

#include "vrixsdk/client_options.h"
#include "vrix/listing_source.h"

// The walk engine and its pieces live in the SDK.
using namespace vrixsdk;  // NOLINT(google-build-using-namespace)

// Reads VRIX_JOBS' value: a whole number from 1 to 256; unset means 1. On
// false, *error is the line the tools print.
bool ParseJobs(const char* text, int* jobs, std::string* error);

// The client options (VRIX_API_HOST, VRIX_STALL_TIMEOUT, ...) and VRIX_JOBS
// from `env`, over the defaults of `*settings`. False, with the one line to
// print in *error, when a value is unusable.
bool ReadToolSettings(const vrixsdk::EnvLookup& env, WalkSettings* settings, std::string* error);
