// Inspection of a presented chain as a fetch makes it after its handshake: fetch_ca::inspect,
// COUNT times, on DER certificates read from files, leaf first. Uses only the public interface,
// so that bench/inspect.sh can build the same driver against an older revision.
//   usage: bench_inspect [--count N] [--name SERVER_NAME] LEAF.der [MORE.der ...]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "velkor_provisioning/platform/fetch_ca.hpp"

namespace fetch_ca = velkor_provisioning::platform::fetch_ca;

namespace {

[[noreturn]] void usage() {
  std::fputs("usage: bench_inspect [--count N] [--name SERVER_NAME] LEAF.der [MORE.der ...]\n",
             stderr);
  std::exit(2);
}

velkor::tls::Der read_der(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) usage();
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1;
  std::string name = "adapter.test";
  std::vector<velkor::tls::Der> chain;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--count" || arg == "--name") && i + 1 >= argc) usage();
    if (arg == "--count")
      count = std::stoi(argv[++i]);
    else if (arg == "--name")
      name = argv[++i];
    else
      chain.push_back(read_der(argv[i]));
  }
  const auto server_name = velkor::tls::ServerName::parse(name);
  if (chain.empty() || !server_name) usage();
  for (int i = 0; i < count; ++i) {
    // A chain that the driver did not read as meant would measure another road.
    const auto fetched = fetch_ca::inspect(chain, *server_name);
    if (!fetched || !fetched->name_valid || fetched->dns_names.empty()) {
      std::fputs("the chain was not inspected as a valid one for the name\n", stderr);
      return 1;
    }
  }
  return 0;
}
