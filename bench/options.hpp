#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// The command line shared by the benchmark drivers:
//   --host ADDRESS --port N --name SERVER_NAME --ca FILE [--count N] [--close]
struct BenchOptions {
  std::string host = "127.0.0.1";
  unsigned port = 0;
  std::string name = "adapter.test";
  std::string ca;
  int count = 1;
  bool close = false;  // close properly (QUIC: after confirmation, with the closing period)

  static BenchOptions parse(int argc, char** argv) {
    BenchOptions o;
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      const auto value = [&] {
        if (i + 1 >= argc) usage();
        return std::string(argv[++i]);
      };
      if (arg == "--host")
        o.host = value();
      else if (arg == "--port")
        o.port = static_cast<unsigned>(std::stoul(value()));
      else if (arg == "--name")
        o.name = value();
      else if (arg == "--ca")
        o.ca = value();
      else if (arg == "--count")
        o.count = std::stoi(value());
      else if (arg == "--close")
        o.close = true;
      else
        usage();
    }
    if (o.port == 0 || o.ca.empty()) usage();
    return o;
  }

  [[noreturn]] static void usage() {
    std::fputs("usage: --host ADDRESS --port N --name NAME --ca FILE [--count N] [--close]\n",
               stderr);
    std::exit(2);
  }
};
