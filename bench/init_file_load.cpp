// Loading an Init.txt of many tasks must cost in proportion to the file: init_file_load [N]
// writes files of N/2 and N task blocks, loads each (median of 5), and prints the ratio of
// the two times (2 for a linear load, 4 for a quadratic one). Beside it, the same N tasks
// offered one by one to the task list's Add, whose duplicate-name walk is quadratic, as the
// cost the reader no longer pays.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings_store.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

template <typename F>
double Median(F once) {
  std::vector<double> samples;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    once();
    samples.push_back(Seconds(t0));
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double LoadTime(const std::string& folder, std::size_t count) {
  std::string text = "[Tasks]\r\n";
  for (std::size_t i = 0; i < count; ++i) {
    text += "Type = 1\r\nName = \"task " + std::to_string(i) +
            "\"\r\nFrom = \"/data/out/a.csv\"\r\nTo = \"/data/in/a.csv\"\r\nRewrite = 0\r\nCopy = 1\r\nMask = 0\r\n-\r\n";
  }
  std::FILE* f = std::fopen((folder + tarnvik::kInitFileName).c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return Median([&] {
    if (tarnvik::LoadSettings(folder).tasks.Count() != count) std::abort();
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  char name[] = "/tmp/tarnvik-bench-init-XXXXXX";
  if (::mkdtemp(name) == nullptr) return 1;
  const std::string folder = std::string(name) + "/";
  const double half = LoadTime(folder, n / 2), whole = LoadTime(folder, n);
  std::vector<tarnvik::CTask> tasks(n);
  for (std::size_t i = 0; i < n; ++i) tasks[i].Name = "task " + std::to_string(i);
  // One run: it is the slow side, and only its order of magnitude matters.
  const auto t0 = std::chrono::steady_clock::now();
  tarnvik::CTaskList list;
  for (const auto& t : tasks) list.Add(t);
  const double add = Seconds(t0);
  std::printf("load %zu tasks: %.3f s, %zu tasks: %.3f s, ratio %.2f (linear 2, quadratic 4)\n", n / 2, half, n,
              whole, whole / half);
  std::printf("the same %zu names through Add one by one: %.3f s, %.1f times the whole load\n", n, add, add / whole);
  std::filesystem::remove_all(name);
  return 0;
}
