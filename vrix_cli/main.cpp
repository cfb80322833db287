#include "app.h"

int main(int argc, char** argv) { return vrixcli::VrixMain(argc, argv); }
