// marlisk: provisions the Ostrel Probe for Quarn. One invocation runs exactly one command.

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli.hpp"
#include "dispatch.hpp"
#include "locale.hpp"
#include "logging.hpp"
#include "paths.hpp"
#include "support/log.hpp"
#include "support/os.hpp"
#include "support/runtime.hpp"
#include "support/signals.hpp"
#include "velkor_i18n/lib.hpp"
#include "velkor_provisioning/platform.hpp"

namespace {

// Every step of start-up finishes before the next begins: the command line (help, version and
// usage errors end the process inside the parser), the UI language, logging, the thread that
// takes SIGINT, SIGTERM and SIGHUP, the runtime, then the one command. The runtime is shut down
// before the status is returned.
int run(int argc, char** argv) {
  auto cli = marlisk::Cli::parse(argc, argv);

  const auto tags = marlisk::locale::ui_language_tags(marlisk::locale::process_environment);
  if (!tags.empty()) velkor_i18n::set_locale(tags.front());

  marlisk::logging::install();

  // After the command line, so that help, version and usage errors start no thread, and after
  // logging, which tells when the thread could not start; before the runtime, whose threads
  // inherit the blocked signals. Without the thread the signals act at once, as they did before:
  // no reason to refuse the run.
  if (auto installed = support::signals::install(); !installed) {
    support::log::debug("marlisk::signals", "no thread to take signals; they act at once",
                        {{"error", installed.error().message()}});
  }

  auto runtime = support::runtime::Runtime::create();
  if (!runtime) {
    fmt::print(stderr, "Error: could not start a runtime: {}\n", runtime.error().message());
    return 1;
  }
  const marlisk::Paths paths{std::move(cli.config_path), std::move(cli.secret_path)};
  const velkor_provisioning::platform::Platform platform;
  int status = 1;
  try {
    status = marlisk::dispatch(cli.command, paths, platform, *runtime);
  } catch (const support::runtime::NoWorkerThread& e) {
    // A blocking step fails this way when no worker thread is idle and the system starts no
    // other. That step writes or removes nothing; what earlier steps wrote or removed stays.
    fmt::print(stderr, "Error: could not start a blocking worker thread: {}\n",
               e.error().message());
  }
  if (runtime->shut_down()) {
    // Work that nobody awaits any more, a host look-up that the resolver has not given up, must
    // not hold the exit, and the program's static destructors must not run beneath it: what was
    // printed goes out, then the process ends at once.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A standard stream closed by the caller would otherwise be the number of the next file opened,
  // a temporary configuration or key file among them, and receive what is printed there.
  if (!support::os::open_closed_standard_streams()) return 1;
  // A reader of standard output that went away makes a write fail with EPIPE, which the command
  // reports, rather than ending the process without a word (after a new key was written, say).
  std::signal(SIGPIPE, SIG_IGN);
  std::exit(run(argc, argv));
}
