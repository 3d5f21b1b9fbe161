// Round-trip harness for the fuzzer: compresses the input file with the program linked into this
// binary, decompresses the result and aborts unless both runs succeed and give the input back.
// Each run happens in a child process, as a real run would (the programs end with exit), and the
// fuzzer's coverage map is shared with the children.
//
//   <prog>_roundtrip INPUT            (drunok: the first byte of INPUT picks the memory option)

#undef main

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int programMain(int argc, char** argv);

namespace {

std::vector<char> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs the program in a child with standard output silenced; returns its exit status.
int runChild(std::vector<std::string> args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::exit(programMain(static_cast<int>(args.size()), argv.data()));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) std::abort();  // a crash inside the program
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s INPUT\n", argv[0]);
    return 2;
  }
  std::vector<char> data = readAll(argv[1]);
  std::string base = "/dev/shm/roundtrip-" + std::to_string(getpid());
  std::vector<std::string> compressArgs = {PROGRAM_NAME, "c"};
  if (std::string(PROGRAM_NAME) == "drunok") {
    // Options 0 to 7, cycled by the first byte so that the fuzzer reaches every table size.
    char option = data.empty() ? '0' : static_cast<char>('0' + (static_cast<unsigned char>(data[0]) & 7));
    if (!data.empty()) data.erase(data.begin());
    compressArgs.push_back(std::string(1, option));
  }
  {
    std::ofstream f(base + ".in", std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  compressArgs.push_back(base + ".in");
  compressArgs.push_back(base + ".packed");
  int c = runChild(compressArgs);
  int d = c == 0 ? runChild({PROGRAM_NAME, "d", base + ".packed", base + ".out"}) : -1;
  bool same = d == 0 && readAll(base + ".out") == data;
  unlink((base + ".in").c_str());
  unlink((base + ".packed").c_str());
  unlink((base + ".out").c_str());
  if (c != 0 || d != 0 || !same) {
    std::fprintf(stderr, "round trip failed: compress %d, decompress %d, same %d\n", c, d, same);
    std::abort();
  }
  return 0;
}
