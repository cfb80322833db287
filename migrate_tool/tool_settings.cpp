/*
 * Reads the tools' environment settings: first the client options, then the worker count from
 * VRIX_JOBS.
 */
#include "tool_settings.h"

#include <cstdlib>

bool ParseJobs(const char* text, int* jobs, std::string* error) {
  if (text == nullptr) {
    *jobs = 1;
    return true;
  }
  const std::string value = text;
  // Only ASCII digits count; a sign, a space or an empty value becomes 0 and is rejected.
  bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  // On overflow strtoll returns LLONG_MAX, so a very long digit string still fails the range test.
  long long n = digits ? std::strtoll(value.c_str(), nullptr, 10) : 0;  // saturates
  if (n < 1 || n > 256) {
    *error = "VRIX_JOBS must be a whole number from 1 to 256, not [" + value + "]";
    return false;
  }
  *jobs = static_cast<int>(n);
  return true;
}

bool ReadToolSettings(const vrixsdk::EnvLookup& env, WalkSettings* settings, std::string* error) {
  if (!vrixsdk::ClientOptionsFromEnvironment(env, &settings->client, error)) return false;
  return ParseJobs(env("VRIX_JOBS"), &settings->jobs, error);
}
