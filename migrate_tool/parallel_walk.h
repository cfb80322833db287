// The count walk with several listing requests in flight. Its standard
// output and result are byte for byte those of getFilesNum on the same
// bucket: pages are fetched ahead by worker threads, each with a client of
// its own, and printed strictly in the sequential walk's order.
#pragma once

#include <string>

// Reads VRIX_JOBS' value: a whole number from 1 to 256. On false, *error
// says why.
bool ParseJobs(const char* text, int* jobs, std::string* error);

// Counts the files below src_path into g_real_total with `jobs` listing
// requests in flight at most; clients are made from g_accessId, g_accessKey
// and g_secretId. The pages of one directory follow each other by marker;
// other directories, and the next page of a directory while its
// subdirectories are walked, run in parallel. At most a bounded number of
// pages run ahead of the output, always the earliest pending ones in the
// sequential order, so memory stays bounded whatever the bucket's shape.
bool getFilesNumParallel(const std::string& bucketid, const std::string& src_path, int jobs);
