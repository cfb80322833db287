// vrix_emulator: runs the storage-service emulator until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <string>
#include <vector>

#include "emu_cli.h"
#include "emulator.h"

namespace {

bool WritePortFile(const std::string& path, int port) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;  // readers never see half a file
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "vrix_emulator";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error;
  std::optional<vrixemu::CommandLine> cl = vrixemu::ParseCommandLine(args, &error);
  if (!cl) {
    std::cerr << program << ": " << error << "\nTry '" << program << " --help'.\n";
    return 2;
  }
  if (cl->help) {
    std::cout << vrixemu::UsageText(program);
    return 0;
  }

  // Block the stop signals in every thread (the server's threads inherit the
  // mask) and take them synchronously below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  vrixemu::Emulator emulator(cl->options);
  if (!vrixemu::ApplyCommandLine(*cl, &emulator, &error)) {
    std::cerr << program << ": " << error << "\n";
    return 2;
  }
  int port = 0;
  try {
    port = emulator.Start();
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << "\n";
    return 1;
  }
  // The port file first: a reader of the port line may then rely on it.
  if (!cl->port_file.empty() && !WritePortFile(cl->port_file, port)) {
    std::cerr << program << ": cannot write " << cl->port_file << "\n";
    emulator.Stop();
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  emulator.Stop();
  return 0;
}
