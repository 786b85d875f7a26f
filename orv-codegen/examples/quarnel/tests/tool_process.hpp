#pragma once

// Helpers of the tests that run the built quarnel tool: a child process with
// what it wrote and how it ended, whole files, and a scratch directory.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quarnel_testing {

// Where the child's standard output goes.
enum class Output { Captured, Closed, BrokenPipe };

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or minus the signal
};

// Runs PROGRAM with exactly ARGV (program name included; may be empty) and
// standard input on the null device, in DIRECTORY unless it is empty.
inline Outcome run_program(const std::string& program, const std::vector<std::string>& argv,
                           Output output = Output::Captured, const std::string& directory = "") {
  FILE* out_file = std::tmpfile();
  FILE* err_file = std::tmpfile();
  int broken[2] = {-1, -1};
  if (output == Output::BrokenPipe) {
    if (pipe(broken) != 0) std::abort();
    close(broken[0]);  // no reader anywhere
  }
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    if (output == Output::Captured) dup2(fileno(out_file), 1);
    if (output == Output::Closed) close(1);
    if (output == Output::BrokenPipe) dup2(broken[1], 1);
    dup2(fileno(err_file), 2);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    execv(program.c_str(), args.data());
    _exit(127);
  }
  if (broken[1] != -1) close(broken[1]);
  int status = 0;
  waitpid(pid, &status, 0);

  Outcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  for (auto [file, text] : {std::pair{out_file, &outcome.out}, std::pair{err_file, &outcome.err}}) {
    std::rewind(file);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, n);
    std::fclose(file);
  }
  return outcome;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A fresh directory under the system's temporary directory, removed with all
// it holds when the object ends.
class TempDirectory {
 public:
  explicit TempDirectory(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quarnel_testing
