// The whole show on the headless host, from the prompt to the last cursor move, frames
// included: every effect, the form, the file written to a directory of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "platform/headless_host.h"
#include "platform/machine.h"
#include "show/show.h"

namespace {

// The keys of one applicant, all typed as the program asks for them.
struct Applicant {
  const char* name;
  std::string keys;
};

// Joins the pieces of a key script (appending, which keeps g++ 12's -Wrestrict quiet at -O3).
std::string keys(std::initializer_list<std::string> pieces) {
  std::string out;
  for (const std::string& p : pieces) out += p;
  return out;
}

std::string run(int n, char c) { return std::string(static_cast<std::size_t>(n), c); }

const Applicant kApplicants[] = {
    {"every field empty, N", keys({"k", "\r\r\r\r\r\r\r\r\r", "N", "\r\r\r\r\r"})},
    {"every field full, Y",
     keys({"k", run(26, 'H'), "\r", "ACR\r", run(29, 'e'), "\r", run(20, 'a'), "\r", run(20, 'b'), "\r",
           run(20, 'c'), "\r", run(20, 'r'), "\r", run(20, 's'), "\r", run(20, 't'), "\r", "Y", run(27, 'B'),
           "\r", run(25, '5'), "\r", run(45, '1'), "\r", run(45, '2'), "\r", run(45, '3'), "\r", run(45, '4'),
           "\r", run(45, '5'), "\r"})},
    {"typical, with corrections",
     keys({"k", "vortex\b\b\bex\r", "VTX\r", "vtx@example.org\r", "Fairlight\r\r\r", "some guy\r\r\r", "y",
           "The Abyss\r", "+1 555 0100\r", "i draw ansi and write\r", "small intros\b\b\b\b\b\bdemos\r",
           "\r\r\r"})},
};

void WholeShow(benchmark::State& state) {
  const Applicant& applicant = kApplicants[state.range(0)];
  state.SetLabel(applicant.name);
  char pattern[] = "/tmp/talven-bench-XXXXXX";
  const char* directory = mkdtemp(pattern);
  if (directory == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const int dirfd = open(directory, O_DIRECTORY | O_RDONLY);
  int status = 0;
  for (auto _ : state) {
    pc::HeadlessHost host;
    pc::Machine machine(host);
    machine.set_directory(dirfd);
    host.type_when_asked(applicant.keys);
    status = pc::run_program(machine, run_show);
    benchmark::DoNotOptimize(machine.text_memory());
  }
  if (status != 0) state.SkipWithError("the show did not end normally");
  unlinkat(dirfd, "TALVEN.APP", 0);
  close(dirfd);
  rmdir(directory);
}
BENCHMARK(WholeShow)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
