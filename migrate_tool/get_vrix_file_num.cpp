/*
 * Entry point: passes the arguments to FileNumMain and returns its exit code.
 */
#include "vrix_tool.h"

int main(int argc, char** argv) { return FileNumMain(argc, argv); }
