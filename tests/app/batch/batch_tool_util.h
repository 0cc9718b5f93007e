// Helpers of the quorvane-batch tests: the built program run in a temporary folder, to the end or
// started in the background (for signals), and a fixture with two small BMP sources.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/run_test_util.h"
#include "test_util.h"

namespace qvtest {

inline std::vector<std::string> Lines(const std::string& text, char end = '\n') {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line, end);) lines.push_back(line);
  return lines;
}

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Starts quorvane-batch in `workDir` with its settings folder in `configDir`; its standard output
// and error go to `outFile` and `errFile` (so it is not on a terminal) and its standard input is
// read from `inFile`. `inChild` runs in the child just before the program starts.
inline pid_t StartTool(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                       const std::filesystem::path& configDir, const std::filesystem::path& outFile,
                       const std::filesystem::path& errFile, const std::filesystem::path& inFile,
                       const std::function<void()>& inChild = {}) {
  std::vector<std::string> argv = {QV_BATCH_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (std::string& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(workDir.c_str()) != 0) _exit(127);
    setenv("QUORVANE_CONFIG_DIR", configDir.c_str(), 1);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int in = open(inFile.c_str(), O_RDONLY);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // The signals the tool handles start as they would from a shell, whatever the test runner's.
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(number, SIG_DFL);
    if (inChild) inChild();
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  return pid;
}

// The exit status of a child: its code, 128 + the signal that ended it, or -1.
inline int WaitForExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Runs quorvane-batch to its end (see StartTool), with `input` on its standard input.
inline ToolRun RunTool(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                       const std::filesystem::path& configDir, const std::string& input = "",
                       const std::function<void()>& inChild = {}) {
  const std::filesystem::path outFile = workDir / ".stdout", errFile = workDir / ".stderr";
  const std::filesystem::path inFile = workDir / ".stdin";
  WriteFileText(inFile, input);
  ToolRun run;
  run.exitCode =
      WaitForExit(StartTool(args, workDir, configDir, outFile, errFile, inFile, inChild));
  run.out = ReadFileText(outFile);
  run.err = ReadFileText(errFile);
  std::filesystem::remove(outFile);
  std::filesystem::remove(errFile);
  std::filesystem::remove(inFile);
  return run;
}

}  // namespace qvtest

class BatchTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(config_);
    std::filesystem::create_directories(src_);
    qvtest::WriteBmp(src_ / "a.bmp", 8, 6, 10);
    qvtest::WriteBmp(src_ / "b.bmp", 8, 6, 20);
  }
  qvtest::ToolRun Run(const std::vector<std::string>& args, const std::string& input = "",
                      const std::function<void()>& inChild = {}) {
    return qvtest::RunTool(args, dir_.Path(), config_, input, inChild);
  }
  // The standard output line of one converted source.
  std::string Line(const std::string& source, const std::filesystem::path& output) const {
    return (src_ / source).string() + "\t" + output.string();
  }

  qvtest::TempDir dir_;
  std::filesystem::path config_ = dir_ / "config";
  std::filesystem::path src_ = dir_ / "src";
};
